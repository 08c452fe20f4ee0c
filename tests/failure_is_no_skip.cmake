# A failing test never reads as skipped under ctest: with simavr missing
# from PATH and a qemu-system-arm that fails, the AVR program's test skips
# and the Cortex-M program's fails, and ctest fails.
#   cmake -DTESTS_DIR=<build>/tests -DCTEST=<ctest> -DWORK=<folder> -P failure_is_no_skip.cmake
cmake_minimum_required(VERSION 3.21)

find_program(arm_gcc arm-none-eabi-gcc)
find_program(avr_gcc avr-gcc)
if(NOT arm_gcc OR NOT avr_gcc)
  message("cannot run here: no arm-none-eabi-gcc or avr-gcc on PATH")
  return()
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/bin" "${WORK}/ctest")

# A PATH of links to every program on this one but those two (by the
# shell: names such as '[' do not survive a CMake list).
execute_process(COMMAND sh -c [[
for dir in $(printf '%s' "$PATH" | tr ':' ' '); do
  for program in "$dir"/*; do
    name=${program##*/}
    case $name in simavr|qemu-system-arm) continue ;; esac
    [ -d "$program" ] || [ -e "bin/$name" ] || [ -L "bin/$name" ] || ln -s "$program" "bin/$name"
  done
done]] WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE linked)
if(NOT linked EQUAL 0)
  message(FATAL_ERROR "cannot make the PATH without simavr (${linked})")
endif()
file(WRITE "${WORK}/qemu-system-arm" "#!/bin/sh\necho 'qemu-system-arm: broken for this test' >&2\nexit 1\n")
file(COPY "${WORK}/qemu-system-arm" DESTINATION "${WORK}/bin"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)

# The program tests as gtest_discover_tests() gave them to ctest, skip
# pattern included, in a folder of their own.
file(GLOB discovered "${TESTS_DIR}/kestrabyne_program_tests*_tests.cmake")
if(NOT discovered)
  message(FATAL_ERROR "no discovered program tests in ${TESTS_DIR}")
endif()
file(WRITE "${WORK}/ctest/CTestTestfile.cmake" "include([==[${discovered}]==])\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "PATH=${WORK}/bin" "${CTEST}" --test-dir "${WORK}/ctest"
                        -R "ProgramReadsTheImageWhenItRuns$"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(status EQUAL 0)
  message(FATAL_ERROR "ctest passed although a test failed:\n${out}")
endif()
if(NOT out MATCHES "CortexMProgramReadsTheImageWhenItRuns[ .]*\\*\\*\\*Failed")
  message(FATAL_ERROR "the Cortex-M program's test did not fail:\n${out}")
endif()
if(NOT out MATCHES "AvrProgramReadsTheImageWhenItRuns[ .]*\\*\\*\\*Skipped")
  message(FATAL_ERROR "the AVR program's test did not skip:\n${out}")
endif()
message(STATUS "the failure is reported as a failure, the skip as a skip")
