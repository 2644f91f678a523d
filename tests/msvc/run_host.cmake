# Runs the black-box test host in an empty folder of its own and passes only
# if it exits 0 and its last line reads "N passed, 0 failed" with N > 0. The
# closing line is required, not only the exit status: a 32-bit program under
# a Wine that has no 32-bit side exits 0 and prints nothing.
#
#   cmake -DEMULATOR=<wine-run> -DPROGRAM=<host.exe> -DFOLDER=<dir> -P run_host.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
execute_process(COMMAND ${EMULATOR} ${PROGRAM}
  WORKING_DIRECTORY ${FOLDER}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
message("${output}")
if(NOT output MATCHES "(^|\n)([0-9]+) passed, ([0-9]+) failed\n*$")
  message(FATAL_ERROR "no closing line \"N passed, M failed\" (exit ${status})\n${errors}")
endif()
set(passed ${CMAKE_MATCH_2})
set(failed ${CMAKE_MATCH_3})
if(NOT status EQUAL 0 OR NOT failed EQUAL 0 OR passed EQUAL 0)
  message(FATAL_ERROR "${passed} passed, ${failed} failed, exit ${status}\n${errors}")
endif()
