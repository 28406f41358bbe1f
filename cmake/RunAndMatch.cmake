# Runs a test's program and passes only when it ends with exit code 0 and
# its output (standard output and error together) matches a regular
# expression. CTest's PASS_REGULAR_EXPRESSION alone ignores the exit code:
# a program that printed its figures and then failed a check, crashed under
# Wine (which ends with the exception's code) or returned non-zero would pass.
#
#   cmake -D "PASS=REGEX" [-D TIMEOUT=SECONDS] -P RunAndMatch.cmake -- PROGRAM [ARGUMENT...]
#
# PROGRAM is the whole command (an emulator first, when there is one). The
# output is shown whole, as CTest shows a test's own. TIMEOUT (default 110)
# ends the program before CTest's own timeout ends this script, so no
# program outlives its test.
if(NOT DEFINED PASS)
  message(FATAL_ERROR "RunAndMatch: no PASS expression given")
endif()
if(NOT DEFINED TIMEOUT)
  set(TIMEOUT 110)
endif()

set(command)
set(after_dashes FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_dashes)
    # A CMake list cannot hold one: it would split the argument in two.
    if(CMAKE_ARGV${i} MATCHES ";")
      message(FATAL_ERROR "RunAndMatch: an argument with a ';' cannot be passed: ${CMAKE_ARGV${i}}")
    endif()
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_dashes TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "RunAndMatch: no program given after --")
endif()

execute_process(
  COMMAND ${command}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  TIMEOUT ${TIMEOUT})
message(NOTICE "${output}")

# A number is the exit code; a signal or a timeout comes as its text.
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "RunAndMatch: the program ended with \"${result}\", not exit code 0")
endif()
string(REGEX MATCH "${PASS}" found "${output}")
if(found STREQUAL "")
  message(FATAL_ERROR "RunAndMatch: the output does not match \"${PASS}\"")
endif()
