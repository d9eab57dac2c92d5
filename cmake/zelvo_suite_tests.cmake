# Run by ctest, not by the configure step: lists the cases of one GoogleTest
# executable and writes the CTest tests that run them, one per test suite
# ("program:Suite.*", the suite's cases sharing one process) or, for the
# suites named in EACH_CASE, one per case ("program:Suite.Case"). zelvo_suite_tests in ZelvoBuild.cmake
# calls this whenever the executable is newer than the tests last written.

function(zelvo_write_suite_tests)
  cmake_parse_arguments(ARG "" "EXECUTABLE;WORKING_DIRECTORY;OUTPUT" "EACH_CASE;PROPERTIES" ${ARGN})
  execute_process(
    COMMAND "${ARG_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}"
    TIMEOUT 60
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARG_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
  endif()

  # The listing is a suite name ending in "." on a line of its own, then its
  # cases, indented; a typed or value-parameterised name is followed by a
  # comment ("# TypeParam = ...", "# GetParam() = ...") that may hold any
  # character, so the comments go before the lines are split.
  string(REGEX REPLACE " *#[^\n]*" "" listing "${listing}")
  string(REPLACE ";" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")

  # Each quoted element becomes a bracket argument, so that names and values
  # are written as they stand.
  set(props "")
  foreach(p IN LISTS ARG_PROPERTIES)
    string(APPEND props " [==[${p}]==]")
  endforeach()
  get_filename_component(program "${ARG_EXECUTABLE}" NAME)
  set(script "")
  set(suite "")
  set(cases 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^  +([^ ]+)$")
      if(suite STREQUAL "")
        message(FATAL_ERROR "${ARG_EXECUTABLE} listed a case outside a suite: '${line}'")
      endif()
      math(EXPR cases "${cases} + 1")
      list(FIND ARG_EACH_CASE "${suite}" each_case)
      if(each_case GREATER -1)
        set(filter "${suite}.${CMAKE_MATCH_1}")
        set(skip " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
      elseif(cases EQUAL 1)
        # The whole suite in one process. A suite counts as passed when its
        # cases pass or skip: gtest names a skipped case in the output, but a
        # pattern that marked the suite skipped would hide a failing case
        # beside it.
        set(filter "${suite}.*")
        set(skip "")
      else()
        continue()
      endif()
      # Two executables may hold suites of the same name; the test's name
      # starts with its executable's.
      set(name "${program}:${filter}")
      string(APPEND script
        "add_test([==[${name}]==] [==[${ARG_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES"
        " WORKING_DIRECTORY [==[${ARG_WORKING_DIRECTORY}]==]${skip}${props})\n")
    elseif(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      set(cases 0)
    elseif(NOT line STREQUAL "" AND NOT line MATCHES "^Running main\\(\\) from ")
      message(FATAL_ERROR "${ARG_EXECUTABLE} --gtest_list_tests printed an unexpected line: '${line}'")
    endif()
  endforeach()
  file(WRITE "${ARG_OUTPUT}" "${script}")
endfunction()
