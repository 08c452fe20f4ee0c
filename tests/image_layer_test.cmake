# kestrabyne_image() in a project that writes the factory flash files of
# examples/boot/: the files the build writes are the tool's own run's, a
# second build writes nothing, a changed input writes them again, and bad
# arguments stop the configuration, naming them.
#   cmake -DSOURCE_DIR=... -DTOOL=... -DWORK=... -P image_layer_test.cmake
cmake_minimum_required(VERSION 3.21)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/project")
file(COPY "${SOURCE_DIR}/examples/boot/boot.hex" "${SOURCE_DIR}/examples/boot/app.s19" DESTINATION "${WORK}")

# A project whose own lines are `calls`.
function(write_project calls)
  file(WRITE "${WORK}/project/CMakeLists.txt" "cmake_minimum_required(VERSION 3.21)
project(factory NONE)
include(FetchContent)
FetchContent_Declare(kestrabyne SOURCE_DIR [==[${SOURCE_DIR}]==])
FetchContent_MakeAvailable(kestrabyne)
${calls}
")
endfunction()

# Configures the project afresh; `result` and `output` as execute_process gives them.
function(configure result output)
  file(REMOVE_RECURSE "${WORK}/build")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${WORK}/project" -B "${WORK}/build"
                          "-DKESTRABYNE_EXECUTABLE=${TOOL}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} "${status}" PARENT_SCOPE)
  set(${output} "${out}${err}" PARENT_SCOPE)
endfunction()

function(build output)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/build" RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the build failed:\n${out}${err}")
  endif()
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

# The tool's own run, for what the build must write.
function(expect file)
  execute_process(COMMAND "${TOOL}" --quiet --strict ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the tool's own run failed: ${err}")
  endif()
  file(READ "${WORK}/expected" expected)
  file(READ "${file}" written)
  if(NOT written STREQUAL expected)
    message(FATAL_ERROR "${file} is not what the tool writes with ${ARGN}")
  endif()
endfunction()

write_project("kestrabyne_image(factory OUTPUT factory.hex HEX ../boot.hex ../app.s19 ENTRY 0x08000000)
kestrabyne_image(filled OUTPUT out/factory.s19 HEX ../boot.hex ../app.s19 ENTRY 0x08000000
                 FILL 0xFF RECORD_BYTES 32 PAD 0x100 LENGTH_AT 0x080041F8 CRC crc32 CRC_AT 0x080041FC)")
configure(status output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the project did not configure:\n${output}")
endif()
build(output)
expect("${WORK}/build/factory.hex" --format=ihex --entry=0x08000000 "${WORK}/boot.hex"
       "--merge=${WORK}/app.s19" "${WORK}/expected")
expect("${WORK}/build/out/factory.s19" --format=srec --entry=0x08000000 --fill=0xFF --record-bytes=32
       --pad=0x100 --length-at=0x080041F8 --crc=crc32 --crc-at=0x080041FC "${WORK}/boot.hex"
       "--merge=${WORK}/app.s19" "${WORK}/expected" factory.s19)
build(output)
if(output MATCHES "Writing the flash file")
  message(FATAL_ERROR "a second build wrote the flash files again:\n${output}")
endif()
file(TOUCH "${WORK}/app.s19")
build(output)
if(NOT output MATCHES "Writing the flash file factory.hex")
  message(FATAL_ERROR "a changed input did not write the flash file again:\n${output}")
endif()

# Arguments the configuration refuses, each with its message.
set(refusals
    "kestrabyne_image(f OUTPUT f.hex HEX ../boot.hex FILL 256)"
    "kestrabyne_image: FILL '256' is past the most, 255 (a byte from 0 to 255, in decimal or as 0x and hex digits)"
    "kestrabyne_image(f OUTPUT f.hex HEX ../boot.hex ENTRY 0x100000000)"
    "kestrabyne_image: ENTRY '0x100000000' is past the most, 0xFFFFFFFF"
    "kestrabyne_image(f OUTPUT f.s19 HEX ../boot.hex RECORD_BYTES 0)"
    "kestrabyne_image: RECORD_BYTES '0' is under the least, 1"
    "kestrabyne_image(f OUTPUT f.hex HEX ../boot.hex LENGTH_AT 0x08000000)"
    "kestrabyne_image: CRC_AT and LENGTH_AT count every byte of the image, and without FILL"
    "kestrabyne_image(f OUTPUT f.hex HEX ../boot.hex FILL 0xFF CRC crc32)"
    "kestrabyne_image: CRC goes into the image at CRC_AT"
    "kestrabyne_image(f OUTPUT f.bin HEX ../boot.hex FORMAT binary)"
    "kestrabyne_image: FORMAT 'binary' is none of ihex, srec"
    "kestrabyne_image(f OUTPUT f.hex HEX ../boot.hex COMPRESS lz4)"
    "kestrabyne_image: COMPRESS is kestrabyne_embed()'s, for the C array"
    "kestrabyne_image(f OUTPUT f.hex HEX ../boot.hex ENTRY 0 BOGUS)"
    "kestrabyne_image: unexpected arguments 'BOGUS'"
    "kestrabyne_image(f HEX ../boot.hex)"
    "kestrabyne_image: OUTPUT <file> is required"
    "kestrabyne_image(f OUTPUT f.hex HEX ../boot.hex GAP 16)"
    "kestrabyne_image: GAP is the gap between SPLIT's regions")
while(refusals)
  list(POP_FRONT refusals call message)
  write_project("${call}")
  configure(status output)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  string(FIND "${output}" "${message}" at)
  if(status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "${call} did not stop the configuration with '${message}':\n${output}")
  endif()
endwhile()
message(STATUS "kestrabyne_image: the flash files as the tool writes them, checked when configuring")
