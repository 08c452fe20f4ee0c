# Runs the tool for kestrabyne_embed: its banner stays out of the build log,
# its error reaches it, and the output appears whole or not at all.
#   cmake -DTOOL=... -DHEX=... -DOUTPUT=... -DNAME=... -P KestrabyneRun.cmake
set(partial "${OUTPUT}.partial")
execute_process(COMMAND "${TOOL}" "${HEX}" "${partial}" "${NAME}" RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  # An output left from an earlier build would pass for up to date.
  file(REMOVE "${partial}" "${OUTPUT}")
  message(FATAL_ERROR "kestrabyne failed on ${HEX} (status ${status})")
endif()
file(RENAME "${partial}" "${OUTPUT}")
