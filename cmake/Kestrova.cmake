# kestrova_module(NAME SOURCES ... [DEPS ...])
# A static library of one module. DEPS names every library whose functions it
# calls; the modules form a graph without cycles (kestrova_check_modules), so
# a plain link in dependency order resolves every call. A call into a module
# that is not declared may still link in a program that links every module:
# the module_calls test (tests/modules) finds it in the archives.
function(kestrova_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KESTROVA_MODULE_LIBS ${name})
endfunction()

# kestrova_link(TARGET) links TARGET against every module library; each brings
# the libraries it declares.
function(kestrova_link target)
  get_property(libs GLOBAL PROPERTY KESTROVA_MODULE_LIBS)
  target_link_libraries(${target} PRIVATE ${libs})
endfunction()

# kestrova_check_modules() fails the configuration when the module libraries'
# declared dependencies form a cycle, naming it.
function(_kestrova_visit lib path)
  get_property(state GLOBAL PROPERTY _KESTROVA_STATE_${lib})
  if(state STREQUAL "done")
    return()
  endif()
  if(state STREQUAL "open")
    message(FATAL_ERROR "Module libraries depend on each other in a cycle: ${path}${lib}")
  endif()
  set_property(GLOBAL PROPERTY _KESTROVA_STATE_${lib} open)
  get_property(modules GLOBAL PROPERTY KESTROVA_MODULE_LIBS)
  get_target_property(deps ${lib} LINK_LIBRARIES)
  foreach(dep IN LISTS deps)
    if(dep IN_LIST modules)
      _kestrova_visit(${dep} "${path}${lib} -> ")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY _KESTROVA_STATE_${lib} done)
endfunction()

function(kestrova_check_modules)
  get_property(libs GLOBAL PROPERTY KESTROVA_MODULE_LIBS)
  foreach(lib IN LISTS libs)
    _kestrova_visit(${lib} "")
  endforeach()
  # The modules, their archives and declared DEPS, for the test that reads
  # the calls out of the archives (tests/modules).
  set(lines "")
  foreach(lib IN LISTS libs)
    get_target_property(deps ${lib} LINK_LIBRARIES)
    set(mods "")
    foreach(dep IN LISTS deps)
      if(dep IN_LIST libs)
        list(APPEND mods ${dep})
      endif()
    endforeach()
    list(JOIN mods "," mods)
    string(APPEND lines "${lib} $<TARGET_FILE:${lib}> ${mods}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/kestrova_modules.txt CONTENT "${lines}")
endfunction()

# kestrova_test(NAME SOURCES ... [MODULES ...] [DEPS ...]) a GoogleTest
# executable, registered with CTest, linked with the MODULES named (and what
# they declare) or, without MODULES, with every module.
function(kestrova_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;MODULES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_MODULES)
    target_link_libraries(${name} PRIVATE ${ARG_MODULES})
  else()
    kestrova_link(${name})
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest_main ${ARG_DEPS})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "KESTROVA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# kestrova_fuzz(NAME SOURCES ...) a libFuzzer target (KESTROVA_FUZZ builds only).
function(kestrova_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  kestrova_link(${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# kestrova_check_links(TARGET FORBID LIB ...) fails the configuration when
# TARGET links, directly or through the libraries it links, any LIB named
# (a command-line tool that must not bring the window kit or ncursesw).
function(_kestrova_links lib out)
  get_property(seen GLOBAL PROPERTY _KESTROVA_LINKS_SEEN)
  if(lib IN_LIST seen OR NOT TARGET ${lib})
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY _KESTROVA_LINKS_SEEN ${lib})
  get_target_property(imported ${lib} IMPORTED)
  if(imported)
    return()
  endif()
  get_target_property(deps ${lib} LINK_LIBRARIES)
  foreach(dep IN LISTS deps)
    _kestrova_links(${dep} ${out})
  endforeach()
endfunction()

function(kestrova_check_links target)
  cmake_parse_arguments(ARG "" "" "FORBID" ${ARGN})
  set_property(GLOBAL PROPERTY _KESTROVA_LINKS_SEEN "")
  _kestrova_links(${target} unused)
  get_property(linked GLOBAL PROPERTY _KESTROVA_LINKS_SEEN)
  foreach(lib IN LISTS ARG_FORBID)
    if(lib IN_LIST linked)
      message(FATAL_ERROR "${target} must not link ${lib}, but it does through: ${linked}")
    endif()
  endforeach()
endfunction()
