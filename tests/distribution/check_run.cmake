# Runs one program and checks both its exit code and its output, stdout and stderr
# together (CTest's PASS_REGULAR_EXPRESSION alone would pass on the output whatever
# the exit code):
#   cmake -DCASE=FILE -P check_run.cmake
# FILE sets case_command (the program and its arguments, the emulator first where
# there is one), case_exit (the exit code wanted) and case_output (a CMake regular
# expression that the output must match); gavrel_run_case in CMakeLists.txt writes it.
cmake_minimum_required(VERSION 3.25)
include(${CASE})
execute_process(COMMAND ${case_command} RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
set(problems "")
if(NOT code STREQUAL case_exit)
  string(APPEND problems "exit code ${code}, want ${case_exit}\n")
endif()
if(NOT output MATCHES "${case_output}")
  string(APPEND problems "the output does not match: ${case_output}\n")
endif()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
message("exit code ${code} and output as wanted")
