# kestrova_module(NAME SOURCES ... [DEPS ...])
# A static library of one module. Modules call each other freely (the design's
# modules are mutually dependent), so every module library is linked as a group
# by the program and the tests through kestrova_link().
function(kestrova_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY KESTROVA_MODULE_LIBS ${name})
endfunction()

# kestrova_link(TARGET) links TARGET against every module library as one group,
# so link order never matters.
function(kestrova_link target)
  get_property(libs GLOBAL PROPERTY KESTROVA_MODULE_LIBS)
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${libs}>")
endfunction()

# kestrova_test(NAME SOURCES ... [MODULES ...] [DEPS ...]) a GoogleTest
# executable, registered with CTest, linked with the MODULES named (as one
# group) or, without MODULES, with every module.
function(kestrova_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;MODULES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_MODULES)
    target_link_libraries(${name} PRIVATE "$<LINK_GROUP:RESCAN,${ARG_MODULES}>")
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
