# One ctest test per GoogleTest suite, not per case.
#
# A case here takes about a millisecond, and starting its program under ctest thirty: run one at
# a time, the programs' start-up was most of ctest's time, the more so under the sanitizers. Each
# suite runs in one process, with every case in it; a failure names the suite, and its output
# (ctest --output-on-failure) names the case. A suite whose cases all skip is reported skipped
# (tests/run_suite.sh).
#
# add_gtest_suites(TARGET PREFIX prefix [EXTRA_ARGS args...])
#
# Like gtest_discover_tests, the program lists its suites after each link and ctest includes the
# list, so a new suite needs no cmake run.

if(CMAKE_SCRIPT_MODE_FILE)
  # After the link: list the program's suites and write the tests that run them.
  execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(content "")
  foreach(line IN LISTS lines)
    # Suite lines start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ...");
    # case lines are indented.
    if(line MATCHES "^([^ #]+)\\.")
      set(suite "${CMAKE_MATCH_1}")
      set(name "${TEST_PREFIX}${suite}")
      string(APPEND content
             "add_test([==[${name}]==] [==[${TEST_RUNNER}]==] [==[${TEST_EXECUTABLE}]==]"
             " [==[--gtest_filter=${suite}.*]==] ${TEST_EXTRA_ARGS})\n"
             "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY"
             " [==[${TEST_WORKING_DIR}]==] SKIP_RETURN_CODE 77)\n")
    endif()
  endforeach()
  file(WRITE "${CTEST_FILE}" "${content}")
  return()
endif()

set(GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
set(GTEST_SUITES_RUNNER ${CMAKE_CURRENT_LIST_DIR}/../tests/run_suite.sh)

function(add_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX" "EXTRA_ARGS")
  string(MAKE_C_IDENTIFIER "${arg_PREFIX}${target}" key)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${key}_suites.cmake)
  # Before the first link ctest finds an empty list rather than a missing file.
  if(NOT EXISTS ${ctest_file})
    file(WRITE ${ctest_file} "")
  endif()
  set(extra "")
  foreach(arg IN LISTS arg_EXTRA_ARGS)
    string(APPEND extra " [==[${arg}]==]")
  endforeach()
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
            -D TEST_PREFIX=${arg_PREFIX} -D "TEST_EXTRA_ARGS=${extra}"
            -D TEST_RUNNER=${GTEST_SUITES_RUNNER} -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -D CTEST_FILE=${ctest_file}
            -P ${GTEST_SUITES_SCRIPT}
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
endfunction()
