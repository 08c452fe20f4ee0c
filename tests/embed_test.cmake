# Builds the examples the way users do, and checks what they print and when
# they rebuild: cmake -DMODE=package|subdirectory|make|deb -DSOURCE_DIR=...
#   -DBUILD_DIR=... -DTOOL=... -DWORK=... -P embed_test.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(READ "${SOURCE_DIR}/examples/blink/expected-output.txt" expected)
set(hex "${WORK}/blink.hex")

function(restore_hex)
  configure_file("${SOURCE_DIR}/examples/blink/blink.hex" "${hex}" COPYONLY)
endfunction()

# Changes the first byte of the image in the copy.
function(edit_hex)
  file(READ "${hex}" text)
  string(REPLACE ":100000000C94" ":100000000D94" edited "${text}")
  if(edited STREQUAL text)
    message(FATAL_ERROR "the example HEX file no longer starts as this test expects")
  endif()
  file(WRITE "${hex}" "${edited}")
endfunction()

# Runs a command; fails the test unless its status is `want` (0 or "fail").
function(run want out_var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(want STREQUAL "0" AND NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  elseif(want STREQUAL "fail" AND status EQUAL 0)
    message(FATAL_ERROR "succeeded, but should have failed: ${ARGN}\n${out}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

function(expect_output app want)
  run(0 out "${app}")
  if(NOT out STREQUAL want)
    message(FATAL_ERROR "${app} printed '${out}', expected '${want}'")
  endif()
endfunction()

function(expect_changed_output app)
  run(0 out "${app}")
  if(out STREQUAL expected OR NOT out MATCHES "^blink: 162 bytes, checksum [0-9]+\n$")
    message(FATAL_ERROR "${app} printed '${out}' after the HEX file changed")
  endif()
endfunction()

# A CMake build of an example: right output, nothing to do when nothing
# changed, the conversion again after an edit of the HEX file.
function(check_cmake_example example build)
  restore_hex()
  run(0 out "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/examples/cmake/${example}" -B "${build}" -G Ninja
      -DEXAMPLE_HEX=${hex} ${ARGN})
  run(0 out "${CMAKE_COMMAND}" --build "${build}")
  expect_output("${build}/app" "${expected}")
  run(0 out "${CMAKE_COMMAND}" --build "${build}")
  if(NOT out MATCHES "no work to do")
    message(FATAL_ERROR "a second build of ${example} did work:\n${out}")
  endif()
  edit_hex()
  run(0 out "${CMAKE_COMMAND}" --build "${build}")
  if(NOT out MATCHES "Embedding")
    message(FATAL_ERROR "the edited HEX file was not converted again:\n${out}")
  endif()
  if(out MATCHES "Kestrabyne: Tool to convert")
    message(FATAL_ERROR "the banner reached the build log:\n${out}")
  endif()
  expect_changed_output("${build}/app")
endfunction()

if(MODE STREQUAL "package")
  run(0 out "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK}/prefix")
  foreach(example c cxx)
    check_cmake_example(${example} "${WORK}/${example}" "-DCMAKE_PREFIX_PATH=${WORK}/prefix")
  endforeach()

  # A new tool converts again.
  file(TOUCH "${WORK}/prefix/bin/kestrabyne")
  run(0 out "${CMAKE_COMMAND}" --build "${WORK}/c")
  if(NOT out MATCHES "Embedding")
    message(FATAL_ERROR "a changed tool did not convert again:\n${out}")
  endif()

  # A file name that is no C identifier needs NAME.
  configure_file("${SOURCE_DIR}/examples/blink/blink.hex" "${WORK}/my-fw.hex" COPYONLY)
  run(fail out "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/examples/cmake/c" -B "${WORK}/badname" -G Ninja
      "-DCMAKE_PREFIX_PATH=${WORK}/prefix" "-DEXAMPLE_HEX=${WORK}/my-fw.hex")
  if(NOT out MATCHES "kestrabyne_embed: the array name cannot come from the file name 'my-fw'")
    message(FATAL_ERROR "no clear error for a file name that is no identifier:\n${out}")
  endif()

  # A bad HEX file fails the build with the tool's message, leaves no
  # generated file, and fails again on the next build.
  file(WRITE "${hex}" ":0100000001FE\n:01000100GGFE\n")
  foreach(attempt 1 2)
    run(fail out "${CMAKE_COMMAND}" --build "${WORK}/c")
    if(NOT out MATCHES "kestrabyne: [^\n]*blink.hex:2:10: error: expected 2 hexadecimal digits for data byte 1")
      message(FATAL_ERROR "the failed build does not show the tool's message:\n${out}")
    endif()
    if(EXISTS "${WORK}/c/kestrabyne_embed/app/blink.c")
      message(FATAL_ERROR "a failed conversion left its output behind")
    endif()
  endforeach()
elseif(MODE STREQUAL "subdirectory")
  check_cmake_example(cxx "${WORK}/cxx" "-DKESTRABYNE_SOURCE_DIR=${SOURCE_DIR}")
elseif(MODE STREQUAL "make")
  restore_hex()
  set(make make -f "${SOURCE_DIR}/examples/make/Makefile" "KESTRABYNE=${TOOL}" "HEX_DIR=${WORK}")
  run(0 out ${make} -C "${WORK}")
  expect_output("${WORK}/app" "${expected}")
  run(0 out ${make} -C "${WORK}" -q app)
  edit_hex()
  run(0 out ${make} -C "${WORK}")
  if(NOT out MATCHES "blink.c.partial")
    message(FATAL_ERROR "the edited HEX file was not converted again:\n${out}")
  endif()
  expect_changed_output("${WORK}/app")
elseif(MODE STREQUAL "deb")
  run(0 out cpack -G DEB -B "${WORK}" --config "${BUILD_DIR}/CPackConfig.cmake")
  file(GLOB deb "${WORK}/kestrabyne_*.deb")
  if(NOT deb)
    message(FATAL_ERROR "cpack made no package:\n${out}")
  endif()
  run(0 contents dpkg-deb --contents "${deb}")
  foreach(path usr/bin/kestrabyne usr/share/man/man1/kestrabyne.1.gz usr/share/doc/kestrabyne/copyright
               usr/lib/cmake/Kestrabyne/KestrabyneConfig.cmake usr/lib/cmake/Kestrabyne/KestrabyneConfigVersion.cmake
               usr/lib/cmake/Kestrabyne/KestrabyneTargets.cmake usr/lib/cmake/Kestrabyne/KestrabyneEmbed.cmake
               usr/lib/cmake/Kestrabyne/KestrabyneRun.cmake)
    if(NOT contents MATCHES " \\./${path}\n")
      message(FATAL_ERROR "the package lacks /${path}:\n${contents}")
    endif()
  endforeach()
  run(0 fields dpkg-deb --field "${deb}" Package Version Section Maintainer Depends Description)
  foreach(field "Package: kestrabyne" "Version: 1.0.0" "Section: devel" "Maintainer: [^\n]+"
                "Depends: [^\n]*libc6" "Description: convert Intel HEX files into C arrays")
    if(NOT fields MATCHES "(^|\n)${field}")
      message(FATAL_ERROR "the package's fields lack '${field}':\n${fields}")
    endif()
  endforeach()
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
