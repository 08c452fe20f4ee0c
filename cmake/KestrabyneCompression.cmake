# The compressors of --compress: liblz4 and zlib, the reference libraries,
# linked statically (a shared one costs every run its start-up), into the
# target kestrabyne_compression. KESTRABYNE_COMPRESSION is AUTO (both where
# both are found), ON (both, or the configuration fails) or OFF; without
# them the tool refuses --compress and says why. KESTRABYNE_HAS_COMPRESSION
# tells the rest of the build. The release packages' presets (windows-release,
# deb) set ON; KESTRABYNE_COMPRESSION_HOW says how to get the libraries for
# this compiler.
set(KESTRABYNE_COMPRESSION AUTO CACHE STRING "lz4 and deflate payloads (--compress): AUTO, ON or OFF")
set_property(CACHE KESTRABYNE_COMPRESSION PROPERTY STRINGS AUTO ON OFF)
if(NOT KESTRABYNE_COMPRESSION MATCHES "^(AUTO|ON|OFF)$")
  message(FATAL_ERROR "KESTRABYNE_COMPRESSION is '${KESTRABYNE_COMPRESSION}', none of AUTO, ON and OFF")
endif()
# Debian has them for the build machine; a cross compiler's are built from
# Debian's source packages by build-compressors.sh.
if(CMAKE_CROSSCOMPILING)
  set(_kestrabyne_triplet "${KESTRABYNE_CROSS_TRIPLET}")
  get_filename_component(_kestrabyne_compiler "${CMAKE_CXX_COMPILER}" NAME)
  if(NOT _kestrabyne_triplet AND _kestrabyne_compiler MATCHES "^(.+)-(g|c|clang)\\+\\+")
    set(_kestrabyne_triplet "${CMAKE_MATCH_1}")
  elseif(NOT _kestrabyne_triplet)
    set(_kestrabyne_triplet TRIPLET)
  endif()
  set(KESTRABYNE_COMPRESSION_HOW
      "build them for ${_kestrabyne_triplet}: sudo ${CMAKE_CURRENT_LIST_DIR}/build-compressors.sh ${_kestrabyne_triplet}")
elseif(WIN32)
  set(KESTRABYNE_COMPRESSION_HOW "MSYS2: mingw-w64-x86_64-lz4 mingw-w64-x86_64-zlib")
else()
  set(KESTRABYNE_COMPRESSION_HOW "Debian: apt-get install liblz4-dev zlib1g-dev")
endif()
add_library(kestrabyne_compression INTERFACE)
set(KESTRABYNE_HAS_COMPRESSION FALSE)
if(NOT KESTRABYNE_COMPRESSION STREQUAL "OFF")
  # A cross build finds Debian's multiarch packages beside its sysroot.
  set(_kestrabyne_multiarch)
  if(CMAKE_CROSSCOMPILING AND KESTRABYNE_CROSS_TRIPLET)
    # Debian names 32-bit x86's folder i386.
    string(REGEX REPLACE "^i[3-6]86-" "i386-" _kestrabyne_arch "${KESTRABYNE_CROSS_TRIPLET}")
    set(_kestrabyne_multiarch /usr/lib/${_kestrabyne_arch})
  endif()
  foreach(_kestrabyne_lib IN ITEMS lz4 z)
    find_library(KESTRABYNE_LIB_${_kestrabyne_lib} NAMES lib${_kestrabyne_lib}.a)
    if(NOT KESTRABYNE_LIB_${_kestrabyne_lib} AND _kestrabyne_multiarch)
      find_library(KESTRABYNE_LIB_${_kestrabyne_lib} NAMES lib${_kestrabyne_lib}.a
                   PATHS ${_kestrabyne_multiarch} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    endif()
  endforeach()
  find_path(KESTRABYNE_LZ4_HEADERS lz4hc.h)
  find_path(KESTRABYNE_ZLIB_HEADERS zlib.h)
  if(_kestrabyne_multiarch)
    find_path(KESTRABYNE_LZ4_HEADERS lz4hc.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    find_path(KESTRABYNE_ZLIB_HEADERS zlib.h PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  endif()
  if(KESTRABYNE_LIB_lz4 AND KESTRABYNE_LIB_z AND KESTRABYNE_LZ4_HEADERS AND KESTRABYNE_ZLIB_HEADERS)
    set(KESTRABYNE_HAS_COMPRESSION TRUE)
    # The libraries' own headers alone, copied: a folder of the build
    # machine's headers (/usr/include) must not come before a cross
    # compiler's own.
    set(_kestrabyne_headers "${CMAKE_CURRENT_BINARY_DIR}/compression-headers")
    foreach(_kestrabyne_header IN ITEMS "${KESTRABYNE_LZ4_HEADERS}/lz4.h" "${KESTRABYNE_LZ4_HEADERS}/lz4hc.h"
            "${KESTRABYNE_ZLIB_HEADERS}/zlib.h" "${KESTRABYNE_ZLIB_HEADERS}/zconf.h")
      get_filename_component(_kestrabyne_name "${_kestrabyne_header}" NAME)
      configure_file("${_kestrabyne_header}" "${_kestrabyne_headers}/${_kestrabyne_name}" COPYONLY)
    endforeach()
    target_include_directories(kestrabyne_compression SYSTEM INTERFACE "${_kestrabyne_headers}")
    target_link_libraries(kestrabyne_compression INTERFACE "${KESTRABYNE_LIB_lz4}" "${KESTRABYNE_LIB_z}")
    target_compile_definitions(kestrabyne_compression INTERFACE KESTRABYNE_HAS_COMPRESSION=1)
    message(STATUS "Kestrabyne: --compress with ${KESTRABYNE_LIB_lz4} and ${KESTRABYNE_LIB_z}")
  elseif(KESTRABYNE_COMPRESSION STREQUAL "ON")
    message(FATAL_ERROR "KESTRABYNE_COMPRESSION is ON (a release package's tool takes --compress), but the "
                        "static liblz4 and zlib were not both found (${KESTRABYNE_COMPRESSION_HOW}): lz4 "
                        "${KESTRABYNE_LIB_lz4}, zlib ${KESTRABYNE_LIB_z}")
  else()
    message(STATUS "Kestrabyne: no static liblz4 and zlib (${KESTRABYNE_COMPRESSION_HOW}); --compress is left out")
  endif()
endif()
