# Run by CTest from the file hook_chain_add_tests generates, with its hc_* variables set: lists
# the program's cases and writes one test per case to hc_tests_file.
execute_process(
  COMMAND ${hc_emulator} "${hc_program}" --list --format terse
  WORKING_DIRECTORY "${hc_working_directory}"
  TIMEOUT ${hc_discovery_timeout}
  RESULT_VARIABLE hc_result
  OUTPUT_VARIABLE hc_output
  ERROR_VARIABLE hc_error)
if(NOT hc_result EQUAL 0)
  message(FATAL_ERROR "Listing the cases of ${hc_program} failed (${hc_result}):\n${hc_output}${hc_error}")
endif()

# One "<name>: test" line per case; a Windows program may end its lines with \r\n.
string(REPLACE "\r" "" hc_output "${hc_output}")
string(REGEX REPLACE "\n+$" "" hc_output "${hc_output}")
set(hc_script "# Generated from the listing of ${hc_program}.\n")
if(NOT hc_output STREQUAL "")
  string(REPLACE "\n" ";" hc_lines "${hc_output}")
  foreach(hc_line IN LISTS hc_lines)
    if(NOT hc_line MATCHES "^(.+): test$")
      message(FATAL_ERROR "Listing the cases of ${hc_program}: unexpected line '${hc_line}' in:\n${hc_output}")
    endif()
    set(hc_case "${CMAKE_MATCH_1}")
    set(hc_test "${hc_prefix}${hc_case}")
    string(APPEND hc_script "add_test([==[${hc_test}]==]")
    foreach(hc_word IN LISTS hc_emulator)
      string(APPEND hc_script " [==[${hc_word}]==]")
    endforeach()
    string(APPEND hc_script " [==[${hc_program}]==]")
    foreach(hc_word IN LISTS hc_extra_args)
      string(APPEND hc_script " [==[${hc_word}]==]")
    endforeach()
    # A case that is gone since the listing selects nothing, and that is no pass; an ignored
    # case does not run, and that is a skip.
    string(REGEX REPLACE "([][.*+?^$()|\\\\])" "\\\\\\1" hc_pattern "${hc_case}")
    string(APPEND hc_script " --exact [==[${hc_case}]==])\n"
      "set_tests_properties([==[${hc_test}]==] PROPERTIES"
      " WORKING_DIRECTORY [==[${hc_working_directory}]==]"
      " FAIL_REGULAR_EXPRESSION [==[running 0 tests]==]"
      " SKIP_REGULAR_EXPRESSION [==[test ${hc_pattern} \\.\\.\\. ignored]==]")
    if(hc_labels)
      string(APPEND hc_script " LABELS [==[${hc_labels}]==]")
    endif()
    if(hc_environment)
      string(APPEND hc_script " ENVIRONMENT [==[${hc_environment}]==]")
    endif()
    foreach(hc_word IN LISTS hc_properties)
      string(APPEND hc_script " [==[${hc_word}]==]")
    endforeach()
    string(APPEND hc_script ")\n")
  endforeach()
endif()
file(WRITE "${hc_tests_file}" "${hc_script}")
