# Runs a table of command lines that a tool must refuse; included by the tools' command-line test scripts.
# SPDX-License-Identifier: MIT
#
# ku_expect_refusals(PROGRAM exe NAME name CLEAN_DIR dir [ONE_LINE] CASES case...)
# Each case is the arguments separated by commas, then | and a regular expression that stderr must
# match after "NAME: ", then optionally | and the exit status (1 when left out). Where an argument
# is @ the case runs another program with PROGRAM in that place; otherwise PROGRAM comes first.
# Every case must leave CLEAN_DIR empty; with ONE_LINE stderr must be exactly one line.
function(ku_expect_refusals)
  cmake_parse_arguments(PARSE_ARGV 0 arg "ONE_LINE" "PROGRAM;NAME;CLEAN_DIR" "CASES")
  foreach(case IN LISTS arg_CASES)
    string(REPLACE "|" ";" fields "${case}")
    list(POP_FRONT fields arguments expected status)
    if(NOT status)
      set(status 1)
    endif()
    string(REPLACE "," ";" parts "${arguments}")
    if("@" IN_LIST parts)
      list(TRANSFORM parts REPLACE "^@$" "${arg_PROGRAM}" OUTPUT_VARIABLE command)
    else()
      set(command ${arg_PROGRAM} ${parts})
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
    string(REGEX MATCHALL "\n" newlines "${err}")
    list(LENGTH newlines lines)
    if(NOT rc EQUAL status OR NOT err MATCHES "^${arg_NAME}: .*${expected}" OR (arg_ONE_LINE AND NOT lines EQUAL 1))
      message(FATAL_ERROR "${command}:\n  status ${rc}, ${lines} line(s) on stderr: '${err}'\n"
                          "  expected status ${status} and '${arg_NAME}: ...${expected}'")
    endif()
    file(GLOB left LIST_DIRECTORIES true ${arg_CLEAN_DIR}/* ${arg_CLEAN_DIR}/.*)
    if(left)
      message(FATAL_ERROR "${command}: left files behind: ${left}")
    endif()
  endforeach()
endfunction()
