# Runs the shared table of option values, option_cases.txt, through
# kestrabyne_embed()'s checks, which the tool's own test runs through the
# tool: each row's verdict and reason, or value as read, must be the
# layer's too. Each row is checked by its kind's checker, and once more in
# a run of its own through what kestrabyne_embed() calls, which must stop
# with the whole message or hand the tool the option. A row of an option
# without a keyword, or of FORMAT (whose choices are the layer's own), is
# the tool's alone.
#   cmake -DSOURCE_DIR=... -P option_cases.cmake
# A row's own run: -DKEYWORD=... -DVALUE=... as well.
cmake_minimum_required(VERSION 3.21)

include("${SOURCE_DIR}/cmake/KestrabyneRules.cmake")
include("${SOURCE_DIR}/cmake/KestrabyneEmbed.cmake")

if(DEFINED KEYWORD)
  # What the row's option needs beside it, as the table's top says.
  set(_kestrabyne_arg_${KEYWORD} "${VALUE}")
  if(KEYWORD STREQUAL "WINDOW")
    set(_kestrabyne_arg_COMPRESS deflate)
  elseif(KEYWORD STREQUAL "WORD_ORDER")
    set(_kestrabyne_arg_WORD 16)
  elseif(KEYWORD STREQUAL "GAP")
    set(_kestrabyne_arg_SPLIT TRUE)
  elseif(KEYWORD MATCHES "^CRC_(AT|OVER)$")
    set(_kestrabyne_arg_CRC crc32)
  endif()
  _kestrabyne_value_options(options)
  message("tool options: ${options}")
  return()
endif()

# Whether the row's run of `keyword` with `value` ends as the table says.
function(check_run keyword value option verdict what)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${SOURCE_DIR}" "-DKEYWORD=${keyword}"
                          "-DVALUE=${value}" -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
                  RESULT_VARIABLE status ERROR_VARIABLE said)
  # CMake folds a message's lines.
  string(REGEX REPLACE "[ \n]+" " " said "${said}")
  set(failed "")
  if(verdict STREQUAL "ok" AND NOT (status EQUAL 0 AND said MATCHES "tool options: [^\n]*${option}="))
    set(failed "the run did not hand the tool ${option}: ${said}")
  elseif(verdict STREQUAL "refused")
    string(FIND "${said}" "kestrabyne_embed: ${keyword} '${value}' is ${what}" at)
    if(status EQUAL 0 OR at LESS 0)
      set(failed "the run did not stop with the table's message: ${said}")
    endif()
  endif()
  set(run_failed "${failed}" PARENT_SCOPE)
endfunction()

file(READ "${CMAKE_CURRENT_LIST_DIR}/option_cases.txt" text)
# One line at a time, as it is: a list would split a reason at its ';'.
set(checked 0)
set(wrong "")
while(NOT text STREQUAL "")
  string(FIND "${text}" "\n" end)
  if(end LESS 0)
    string(LENGTH "${text}" end)
  endif()
  string(SUBSTRING "${text}" 0 ${end} line)
  math(EXPR next "${end} + 1")
  string(SUBSTRING "${text}" ${next} -1 text)
  # A checkout with CR LF line ends.
  string(REGEX REPLACE "\r$" "" line "${line}")
  if(line MATCHES "^(#|$)")
    continue()
  endif()
  if(NOT line MATCHES "^([^\t]+)\t([^\t]*)\t(ok|refused)(\t(.*))?$")
    message(FATAL_ERROR "option_cases.txt: a line of none of the table's forms: '${line}'")
  endif()
  set(option "${CMAKE_MATCH_1}")
  set(value "${CMAKE_MATCH_2}")
  set(verdict "${CMAKE_MATCH_3}")
  set(what "${CMAKE_MATCH_5}")
  list(FIND _kestrabyne_options "${option}" at)
  if(at LESS 0)
    message(FATAL_ERROR "option_cases.txt: no option ${option} in the table")
  endif()
  list(GET _kestrabyne_option_ids ${at} id)
  set(keyword "${_kestrabyne_option_${id}_KEYWORD}")
  if(_kestrabyne_option_${id}_KIND STREQUAL "gap")
    set(keyword GAP)
  endif()
  if(keyword MATCHES "^(|FORMAT)$")
    continue()
  endif()
  # Refused, the reason; taken, the value as read.
  _kestrabyne_refusal(given ${id} "${value}")
  set(given_verdict refused)
  if(given STREQUAL "")
    set(given_verdict ok)
    set(given "${given_VALUE}")
  endif()
  math(EXPR checked "${checked} + 1")
  list(APPEND seen_${verdict} ${keyword})
  if(NOT given_verdict STREQUAL verdict OR NOT given STREQUAL what)
    string(APPEND wrong "\n  ${keyword} '${value}': the table says ${verdict} '${what}', "
                        "kestrabyne_embed ${given_verdict} '${given}'")
  endif()
  check_run("${keyword}" "${value}" "${option}" ${verdict} "${what}")
  if(run_failed)
    string(APPEND wrong "\n  ${keyword} '${value}': ${run_failed}")
  endif()
endwhile()
if(NOT wrong STREQUAL "")
  message(FATAL_ERROR "kestrabyne_embed's checks differ from the table of option values:${wrong}")
endif()
# Every keyword that takes a value has a value taken and one refused.
foreach(id IN LISTS _kestrabyne_option_ids)
  set(keyword "${_kestrabyne_option_${id}_KEYWORD}")
  if(_kestrabyne_option_${id}_KIND STREQUAL "gap")
    set(keyword GAP)
  elseif(keyword MATCHES "^(|FORMAT)$" OR _kestrabyne_option_${id}_KIND STREQUAL "flag")
    continue()
  endif()
  if(NOT keyword IN_LIST seen_ok OR NOT keyword IN_LIST seen_refused)
    string(APPEND wrong "\n  ${keyword}: the table lacks a value it takes or one it refuses")
  endif()
endforeach()
if(NOT wrong STREQUAL "")
  message(FATAL_ERROR "option_cases.txt does not cover kestrabyne_embed:${wrong}")
endif()
message(STATUS "${checked} values checked as the tool checks them")
