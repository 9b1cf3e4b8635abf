# kestrova_e2e(NAME name PROGRAM target-or-path KEYS script
#              [ARGS arg...] [EXPECT_EXIT n] [EXPECT_TEXT text...] [REJECT_TEXT text...]
#              [EXPECT_ANY text...] [REJECT_ANY text...] [EXPECT_STDERR text...]
#              [EXPECT_SNAPS n] [GOLDEN file] [MASK regex...]
#              [WORKING_DIRECTORY dir] [ENV NAME=VALUE...] [TIMEOUT seconds] [LABELS label...])
# registers the CTest test e2e_<name>: the program runs on the headless window
# kit with the key script, and tests/e2e/run_e2e.py checks its exit code and
# snapshots. Relative KEYS and GOLDEN paths are taken from the calling folder;
# PROGRAM without a slash names a target.
# Include this file from any tests/ folder:
#   include(${CMAKE_SOURCE_DIR}/tests/e2e/e2e.cmake)
include_guard(GLOBAL)

function(kestrova_e2e)
  # Looked up here, not at include time: variables of the including folder
  # are not seen by the other folders that call this function.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(KESTROVA_E2E_RUNNER ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/run_e2e.py)
  cmake_parse_arguments(E "" "NAME;PROGRAM;KEYS;EXPECT_EXIT;EXPECT_SNAPS;GOLDEN;WORKING_DIRECTORY;TIMEOUT"
    "ARGS;EXPECT_TEXT;REJECT_TEXT;EXPECT_ANY;REJECT_ANY;EXPECT_STDERR;MASK;ENV;LABELS" ${ARGN})
  if(NOT E_NAME OR NOT E_PROGRAM OR NOT E_KEYS)
    message(FATAL_ERROR "kestrova_e2e needs NAME, PROGRAM and KEYS")
  endif()
  # A name without a slash is a target (it may be defined later in the tree).
  if(E_PROGRAM MATCHES "/")
    set(program ${E_PROGRAM})
  else()
    set(program $<TARGET_FILE:${E_PROGRAM}>)
  endif()
  get_filename_component(keys ${E_KEYS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(cmd ${Python3_EXECUTABLE} ${KESTROVA_E2E_RUNNER} --program ${program} --keys ${keys}
      --snap ${CMAKE_CURRENT_BINARY_DIR}/e2e_${E_NAME}.snap)
  if(DEFINED E_EXPECT_EXIT)
    list(APPEND cmd --expect-exit ${E_EXPECT_EXIT})
  endif()
  if(DEFINED E_EXPECT_SNAPS)
    list(APPEND cmd --expect-snaps ${E_EXPECT_SNAPS})
  endif()
  foreach(kind TEXT ANY)
    foreach(t IN LISTS E_EXPECT_${kind})
      string(TOLOWER ${kind} k)
      list(APPEND cmd --expect-${k}=${t})
    endforeach()
    foreach(t IN LISTS E_REJECT_${kind})
      string(TOLOWER ${kind} k)
      list(APPEND cmd --reject-${k}=${t})
    endforeach()
  endforeach()
  foreach(t IN LISTS E_EXPECT_STDERR)
    list(APPEND cmd --expect-stderr=${t})
  endforeach()
  foreach(m IN LISTS E_MASK)
    list(APPEND cmd --mask=${m})
  endforeach()
  foreach(e IN LISTS E_ENV)
    list(APPEND cmd --env=${e})
  endforeach()
  if(E_GOLDEN)
    get_filename_component(golden ${E_GOLDEN} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND cmd --golden ${golden})
  endif()
  if(E_WORKING_DIRECTORY)
    file(MAKE_DIRECTORY ${E_WORKING_DIRECTORY})
    list(APPEND cmd --cwd ${E_WORKING_DIRECTORY})
  endif()
  set(timeout 60)
  if(E_TIMEOUT)
    set(timeout ${E_TIMEOUT})
  endif()
  list(APPEND cmd --timeout ${timeout})
  if(E_ARGS)
    list(APPEND cmd -- ${E_ARGS})
  endif()
  add_test(NAME e2e_${E_NAME} COMMAND ${cmd})
  math(EXPR ctest_timeout "${timeout} + 30")
  set_tests_properties(e2e_${E_NAME} PROPERTIES TIMEOUT ${ctest_timeout} LABELS "e2e;${E_LABELS}")
endfunction()
