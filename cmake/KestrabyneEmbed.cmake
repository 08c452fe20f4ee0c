# kestrabyne_embed(<target> HEX <file>... [NAME <arrayName>] [PROGMEM]
#                  [SECTION <name>] [ALIGN <bytes>]
#                  [FILL <byte>] [START lowest|<address>] [END <address>]
#                  [PAD <bytes>] [CRC <algorithm>] [MAX_SIZE <bytes>] [LENIENT]
#                  [FORMAT incbin|array] [CRC_AT <address>] [LENGTH_AT <address>]
#                  [CRC_OVER <from>..<to>] [FIELD_ORDER little|big] [SPLIT [GAP <bytes>]]
#                  [COMPRESS lz4|deflate [WINDOW <bits>]]
#                  [WORD 16|32 [WORD_ORDER little|big]])
#
# Converts the Intel HEX or S-record file <file> at build time into a C array
# named <arrayName> (by default the file's name without its extension, when
# that is a C identifier; never a name Windows keeps for a device, such as
# nul, nor one whose symbols, macros or files meet those of another array of
# <target>, such as fw_LENGTH beside fw) with its size constant
# <arrayName>Size, adds it to <target>, and has
# the tool write a header <arrayName>.h, in a folder added to <target>'s
# include directories, that declares both and defines <arrayName>_LENGTH,
# the image's length as a constant expression, <arrayName>_START, the
# address of its element 0, and with CRC the image's CRC:
#
#   find_package(Kestrabyne REQUIRED)
#   kestrabyne_embed(app HEX fw.hex)      # then: #include "fw.h"
#
# PROGMEM (AVR, avr-gcc) keeps the array in flash: it is declared PROGMEM
# from <avr/pgmspace.h>; read it with pgm_read_byte(). SECTION puts it in the
# named section and ALIGN (a power of two, up to 8192 where the objects are
# COFF) aligns it, with GCC's and Clang's attributes. FILL, START, END and PAD are the tool's --fill, --start, --end
# and --pad: the byte in the gaps (0xFF for erased flash), where the image
# starts (by default at the lowest base address of the data; lowest: at its
# first byte), the address from which data are left out, and the multiple
# the length is padded to. CRC <algorithm> is the tool's --crc (crc32,
# crc32c, crc32-mpeg2, crc32-stm32, crc16-xmodem, crc16-ibm3740), the macro
# <arrayName>_CRC32 and so on; CRC_AT and LENGTH_AT (the tool's --crc-at and
# --length-at) write the CRC and the length into the image itself, in the
# byte order of FIELD_ORDER (little by default); CRC_OVER <from>..<to> (the
# tool's --crc-over) has the CRC and the length cover those bytes alone, <to>
# left out, as a bootloader checks an application in a factory image. MAX_SIZE is the tool's --max-size, which
# raises the cap of 2 MiB (up to 64 MiB). The records are checked in full (the tool's
# --strict) unless LENIENT is given, which reads them as the tool does by
# default and warns of what --strict would refuse (the tool's --warn). The build fails, rather than embed a
# short array, when the compiled array does not hold the whole image or its
# length does not fit the target's unsigned int.
#
# COMPRESS is the tool's --compress: the arrays hold the image as one LZ4
# block or a raw deflate stream, whose decoder keeps a history of
# 2^WINDOW bytes (9 to 15, by default 15); the header adds
# <arrayName>_IMAGE_LENGTH, the length unpacked, and the algorithm's macro.
#
# WORD 16|32 is the tool's --word: the array's values are uint16_t or
# uint32_t words, each of 2 or 4 bytes of the image in the order of
# WORD_ORDER (little by default); <arrayName>Size counts the words,
# <arrayName>_LENGTH still the bytes, and the header adds <arrayName>_WORDS.
# The form is then array (FORMAT incbin is refused), and COMPRESS is refused.
#
# SPLIT is the tool's --split: one array <arrayName>_region0, ... for each
# region (a new one where at least GAP bytes, by default 1, hold no data:
# flash, EEPROM and fuses), with the table <arrayName>_regions and its
# count <arrayName>_regionCount, and the header's macros for each region.
#
# Several files after HEX are merged into one image, as the tool's --merge
# merges them: the first is the input, and a byte that two files give with
# different values fails the build. The name comes from the first. A later
# one given as FILE@ADDRESS (settings.bin@0x0800F800) is a raw file whose
# bytes lie from ADDRESS, as the tool's --merge=FILE@ADDRESS.
#
# FORMAT is how the array compiles. incbin, the default wherever the
# compiler takes it (GCC and Clang for ELF, COFF and Mach-O targets, which
# a test compile at configure time shows), has the assembler take the image's bytes from a file
# of their own (the tool's --format=incbin): a 16 MiB image compiles in a
# fraction of a second; its C file names the bytes file by its name alone,
# the same text in every build folder, which the assembler finds through
# the embed's -I of the generated folder (with GCC also -Wa,-I). array is the C
# array of initializers, which every
# compiler takes and which the build falls back to; FORMAT array asks for it.
# The symbols and the header are the same either way.
#
# The conversion re-runs when a HEX file or the tool changes, and only then.
# A failed conversion fails the build and leaves no generated file behind. The
# tool is the one the Kestrabyne package or sources provide, always built for
# and run on the build machine; -DKESTRABYNE_EXECUTABLE=<path> names a
# prebuilt one instead.
include_guard(GLOBAL)

# The tool's option for PROGMEM, in the variable named by `_kestrabyne_out`,
# with what PROGMEM, SECTION and ALIGN ask of the header's declaration
# checked against the compiler of `_kestrabyne_language`.
function(_kestrabyne_attributes _kestrabyne_out _kestrabyne_language _kestrabyne_progmem
         _kestrabyne_section _kestrabyne_align)
  include("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KestrabyneRules.cmake")
  set(_kestrabyne_compiler "${CMAKE_${_kestrabyne_language}_COMPILER_ID}")
  set(_kestrabyne_parts)
  if(_kestrabyne_progmem)
    if(NOT _kestrabyne_compiler STREQUAL "GNU"
       OR NOT (CMAKE_SYSTEM_PROCESSOR MATCHES "^avr" OR CMAKE_${_kestrabyne_language}_COMPILER MATCHES "avr-[^/]*$"))
      message(FATAL_ERROR "kestrabyne_embed: PROGMEM is for AVR targets built with avr-gcc; "
                          "this ${_kestrabyne_language} compiler is ${_kestrabyne_compiler} for '${CMAKE_SYSTEM_PROCESSOR}'")
    endif()
  endif()
  if(NOT _kestrabyne_section STREQUAL "" OR NOT _kestrabyne_align STREQUAL "")
    if(NOT _kestrabyne_compiler MATCHES "^(GNU|Clang|AppleClang)$")
      message(FATAL_ERROR "kestrabyne_embed: SECTION and ALIGN need GCC's or Clang's attributes, "
                          "which this ${_kestrabyne_language} compiler (${_kestrabyne_compiler}) does not have")
    endif()
  endif()
  # The values themselves are checked with the others'.
  _kestrabyne_number(_kestrabyne_alignment "${_kestrabyne_align}" ${_kestrabyne_option_align_MOST})
  if(_kestrabyne_alignment MATCHES "^[0-9]+$" AND _kestrabyne_alignment GREATER _kestrabyne_most_coff_align)
    _kestrabyne_writes_coff(_kestrabyne_coff ${_kestrabyne_language})
    if(_kestrabyne_coff)
      message(FATAL_ERROR "kestrabyne_embed: ALIGN '${_kestrabyne_align}' is no alignment COFF objects hold "
                          "(1, 2, 4, ... up to ${_kestrabyne_most_coff_align}), and this ${_kestrabyne_language} "
                          "compiler writes COFF objects")
    endif()
  endif()
  if(_kestrabyne_progmem)
    list(APPEND _kestrabyne_parts "--progmem")
  endif()
  set(${_kestrabyne_out} "${_kestrabyne_parts}" PARENT_SCOPE)
endfunction()

# Whether the `_kestrabyne_language` compiler writes COFF objects (for
# Windows or Cygwin), in the variable named by `_kestrabyne_out`; asked
# only of an ALIGN past what COFF holds.
function(_kestrabyne_writes_coff _kestrabyne_out _kestrabyne_language)
  set(_kestrabyne_probe "${CMAKE_BINARY_DIR}/CMakeFiles/kestrabyne_coff_${_kestrabyne_language}")
  set(_kestrabyne_probe_source "${_kestrabyne_probe}/probe.c")
  if(_kestrabyne_language STREQUAL "CXX")
    set(_kestrabyne_probe_source "${_kestrabyne_probe}/probe.cpp")
  endif()
  file(WRITE "${_kestrabyne_probe_source}" "#if !defined(_WIN32) && !defined(__CYGWIN__)\n#error not COFF\n#endif\nint kestrabyne_probe;\n")
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  unset(_kestrabyne_probe_passed CACHE)
  try_compile(_kestrabyne_probe_passed "${_kestrabyne_probe}/build" SOURCES "${_kestrabyne_probe_source}"
              OUTPUT_VARIABLE _kestrabyne_log)
  set(${_kestrabyne_out} "${_kestrabyne_probe_passed}" PARENT_SCOPE)
  unset(_kestrabyne_probe_passed CACHE)
endfunction()

# The number `_kestrabyne_value` as the tool reads it, in the variable named
# by `_kestrabyne_out`: decimal digits, or 0x or 0X and hex digits, leading
# zeros allowed (no octal sign), and nothing else. The value in decimal, or
# "above" when it is more than `_kestrabyne_most`, or "" when it is no number.
function(_kestrabyne_number _kestrabyne_out _kestrabyne_value _kestrabyne_most)
  set(${_kestrabyne_out} "" PARENT_SCOPE)
  if(_kestrabyne_value MATCHES "^0[xX]0*([0-9A-Fa-f]+)$")
    set(_kestrabyne_prefix 0x)
  elseif(_kestrabyne_value MATCHES "^0*([0-9]+)$")
    set(_kestrabyne_prefix "")
  else()
    return()
  endif()
  set(_kestrabyne_digits "${CMAKE_MATCH_1}")
  # math() is 64-bit signed and stops with a message of its own past that:
  # 15 digits of either base stay below 2^60, far above every limit.
  string(LENGTH "${_kestrabyne_digits}" _kestrabyne_length)
  set(_kestrabyne_number above)
  if(_kestrabyne_length LESS_EQUAL 15)
    math(EXPR _kestrabyne_number "${_kestrabyne_prefix}${_kestrabyne_digits}")
    math(EXPR _kestrabyne_limit "${_kestrabyne_most}")
    if(_kestrabyne_number GREATER _kestrabyne_limit)
      set(_kestrabyne_number above)
    endif()
  endif()
  set(${_kestrabyne_out} "${_kestrabyne_number}" PARENT_SCOPE)
endfunction()

# A file after HEX, `_kestrabyne_value`, as --merge reads it: its last '@'
# followed by a number places a raw file there. The file in the variable
# named by `_kestrabyne_out`, the address as given in <out>_AT (empty for a
# HEX or S-record file); an address past the most fails, as the tool would.
function(_kestrabyne_placed _kestrabyne_out _kestrabyne_value)
  set(${_kestrabyne_out} "${_kestrabyne_value}" PARENT_SCOPE)
  set(${_kestrabyne_out}_AT "" PARENT_SCOPE)
  if(NOT _kestrabyne_value MATCHES "^(.*)@([^@]*)$")
    return()
  endif()
  set(_kestrabyne_file "${CMAKE_MATCH_1}")
  set(_kestrabyne_at "${CMAKE_MATCH_2}")
  include("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KestrabyneRules.cmake")
  set(_kestrabyne_most "${_kestrabyne_option_merge_MOST}")
  _kestrabyne_number(_kestrabyne_number "${_kestrabyne_at}" "${_kestrabyne_most}")
  if(_kestrabyne_number STREQUAL "")
    return()
  elseif(_kestrabyne_number STREQUAL "above")
    message(FATAL_ERROR "kestrabyne_embed: HEX '${_kestrabyne_value}' is past the most, ${_kestrabyne_most} "
                        "(an address from 0 to ${_kestrabyne_most}, in decimal or as 0x and hex digits)")
  elseif(_kestrabyne_file STREQUAL "")
    message(FATAL_ERROR "kestrabyne_embed: HEX '${_kestrabyne_value}' is no file name before @ADDRESS")
  endif()
  set(${_kestrabyne_out} "${_kestrabyne_file}" PARENT_SCOPE)
  set(${_kestrabyne_out}_AT "${_kestrabyne_at}" PARENT_SCOPE)
endfunction()

# The number `_kestrabyne_number` as the tool writes it in messages: 0x and
# hex digits in capitals, in the variable named by `_kestrabyne_out`.
function(_kestrabyne_hex _kestrabyne_out _kestrabyne_number)
  math(EXPR _kestrabyne_hex "${_kestrabyne_number}" OUTPUT_FORMAT HEXADECIMAL)
  string(TOUPPER "${_kestrabyne_hex}" _kestrabyne_hex)
  string(REPLACE "0X" "0x" _kestrabyne_hex "${_kestrabyne_hex}")
  set(${_kestrabyne_out} "${_kestrabyne_hex}" PARENT_SCOPE)
endfunction()

# Each checker below takes `_kestrabyne_value` for the option of the table
# whose row is `_kestrabyne_id` (--max-size's is max_size), with the rows of
# KestrabyneRules.cmake in scope, and sets the variable named by
# `_kestrabyne_out` to why the tool refuses it, what follows "is " in the
# message, or to "" when the tool takes it; what it takes is in <out>_VALUE,
# a number in decimal.

# The kinds of number: byte, address, length, bits and gap from LEAST (0 if
# the row gives none) to MOST; power, a power of two from 1 to MOST; start,
# lowest or an address from 0 to MOST.
function(_kestrabyne_check_number _kestrabyne_out _kestrabyne_id _kestrabyne_value)
  set(_kestrabyne_kind "${_kestrabyne_option_${_kestrabyne_id}_KIND}")
  set(_kestrabyne_least "${_kestrabyne_option_${_kestrabyne_id}_LEAST}")
  if(_kestrabyne_least STREQUAL "" AND _kestrabyne_kind STREQUAL "power")
    set(_kestrabyne_least 1)
  elseif(_kestrabyne_least STREQUAL "")
    set(_kestrabyne_least 0)
  endif()
  set(_kestrabyne_most "${_kestrabyne_option_${_kestrabyne_id}_MOST}")
  set(_kestrabyne_a_byte "a byte")
  set(_kestrabyne_a_address "an address")
  set(_kestrabyne_a_length "a length")
  set(_kestrabyne_a_bits "a number of bits")
  set(_kestrabyne_a_gap "a gap")
  set(_kestrabyne_a_power "a power of two")
  set(_kestrabyne_a_start "lowest or an address")
  string(CONCAT _kestrabyne_what "(${_kestrabyne_a_${_kestrabyne_kind}} from ${_kestrabyne_least} to "
                "${_kestrabyne_most}, in decimal or as 0x and hex digits)")
  _kestrabyne_number(_kestrabyne_number "${_kestrabyne_value}" "${_kestrabyne_most}")
  set(_kestrabyne_reason "")
  if(_kestrabyne_kind STREQUAL "start" AND _kestrabyne_value STREQUAL "lowest")
    set(_kestrabyne_number lowest)
  elseif(_kestrabyne_number STREQUAL "")
    set(_kestrabyne_reason "no number ${_kestrabyne_what}")
  elseif(_kestrabyne_number STREQUAL "above")
    set(_kestrabyne_reason "past the most, ${_kestrabyne_most} ${_kestrabyne_what}")
  elseif(_kestrabyne_kind STREQUAL "power" AND _kestrabyne_number EQUAL 0)
    set(_kestrabyne_reason "no power of two ${_kestrabyne_what}")
  elseif(_kestrabyne_number LESS _kestrabyne_least)
    set(_kestrabyne_reason "under the least, ${_kestrabyne_least} ${_kestrabyne_what}")
  elseif(_kestrabyne_kind STREQUAL "power")
    math(EXPR _kestrabyne_low_bits "${_kestrabyne_number} & (${_kestrabyne_number} - 1)")
    if(NOT _kestrabyne_low_bits EQUAL 0)
      set(_kestrabyne_reason "no power of two ${_kestrabyne_what}")
    endif()
  endif()
  set(${_kestrabyne_out} "${_kestrabyne_reason}" PARENT_SCOPE)
  set(${_kestrabyne_out}_VALUE "${_kestrabyne_number}" PARENT_SCOPE)
endfunction()

# The kind range: FROM..TO, two addresses from 0 to MOST, FROM below TO;
# what it takes as FROM..TO in decimal.
function(_kestrabyne_check_range _kestrabyne_out _kestrabyne_id _kestrabyne_value)
  set(_kestrabyne_most "${_kestrabyne_option_${_kestrabyne_id}_MOST}")
  string(CONCAT _kestrabyne_what "(a range FROM..TO of addresses from 0 to ${_kestrabyne_most}, "
                "FROM below TO, each in decimal or as 0x and hex digits)")
  set(_kestrabyne_from "")
  set(_kestrabyne_to "")
  string(FIND "${_kestrabyne_value}" ".." _kestrabyne_at)
  if(_kestrabyne_at GREATER_EQUAL 0)
    string(SUBSTRING "${_kestrabyne_value}" 0 ${_kestrabyne_at} _kestrabyne_from)
    math(EXPR _kestrabyne_at "${_kestrabyne_at} + 2")
    string(SUBSTRING "${_kestrabyne_value}" ${_kestrabyne_at} -1 _kestrabyne_to)
    _kestrabyne_number(_kestrabyne_from "${_kestrabyne_from}" "${_kestrabyne_most}")
    _kestrabyne_number(_kestrabyne_to "${_kestrabyne_to}" "${_kestrabyne_most}")
  endif()
  set(_kestrabyne_reason "")
  if(_kestrabyne_from STREQUAL "" OR _kestrabyne_to STREQUAL "")
    set(_kestrabyne_reason "no range ${_kestrabyne_what}")
  elseif(_kestrabyne_from STREQUAL "above" OR _kestrabyne_to STREQUAL "above")
    set(_kestrabyne_reason "past the most, ${_kestrabyne_most} ${_kestrabyne_what}")
  elseif(_kestrabyne_from GREATER_EQUAL _kestrabyne_to)
    set(_kestrabyne_reason "an empty range ${_kestrabyne_what}")
  endif()
  set(${_kestrabyne_out} "${_kestrabyne_reason}" PARENT_SCOPE)
  set(${_kestrabyne_out}_VALUE "${_kestrabyne_from}..${_kestrabyne_to}" PARENT_SCOPE)
endfunction()

# The reason a value that is none of the names `ARGN` is refused for.
function(_kestrabyne_none_of _kestrabyne_out)
  list(JOIN ARGN ", " _kestrabyne_names)
  set(${_kestrabyne_out} "none of ${_kestrabyne_names}" PARENT_SCOPE)
endfunction()

# The kind choice: one of CHOICES.
function(_kestrabyne_check_choice _kestrabyne_out _kestrabyne_id _kestrabyne_value)
  set(_kestrabyne_reason "")
  if(NOT _kestrabyne_value IN_LIST _kestrabyne_option_${_kestrabyne_id}_CHOICES)
    _kestrabyne_none_of(_kestrabyne_reason ${_kestrabyne_option_${_kestrabyne_id}_CHOICES})
  endif()
  set(${_kestrabyne_out} "${_kestrabyne_reason}" PARENT_SCOPE)
endfunction()

# The kind crc: one of the CRC algorithms.
function(_kestrabyne_check_crc _kestrabyne_out _kestrabyne_id _kestrabyne_value)
  set(_kestrabyne_reason "")
  if(NOT _kestrabyne_value IN_LIST _kestrabyne_crc_names)
    _kestrabyne_none_of(_kestrabyne_reason ${_kestrabyne_crc_names})
  endif()
  set(${_kestrabyne_out} "${_kestrabyne_reason}" PARENT_SCOPE)
endfunction()

# The kind name: a section name.
function(_kestrabyne_check_name _kestrabyne_out _kestrabyne_id _kestrabyne_value)
  set(_kestrabyne_reason "")
  if(NOT _kestrabyne_value MATCHES "^[${_kestrabyne_section_characters}]+$")
    set(_kestrabyne_reason "no section name (letters, digits, '_', '.' and '$')")
  endif()
  set(${_kestrabyne_out} "${_kestrabyne_reason}" PARENT_SCOPE)
endfunction()

# Why the tool refuses `_kestrabyne_value` for the option of the row
# `_kestrabyne_id`, by the checker of its kind, in the variable named by
# `_kestrabyne_out` ("" when it takes it); what it takes in <out>_VALUE, a
# number in decimal, else the text.
function(_kestrabyne_refusal _kestrabyne_out _kestrabyne_id _kestrabyne_value)
  set(_kestrabyne_kind "${_kestrabyne_option_${_kestrabyne_id}_KIND}")
  if(_kestrabyne_kind MATCHES "^(byte|address|length|bits|gap|power|start)$")
    set(_kestrabyne_kind number)
  endif()
  set(_kestrabyne_reason_VALUE "${_kestrabyne_value}")
  cmake_language(CALL _kestrabyne_check_${_kestrabyne_kind} _kestrabyne_reason "${_kestrabyne_id}"
                 "${_kestrabyne_value}")
  set(${_kestrabyne_out} "${_kestrabyne_reason}" PARENT_SCOPE)
  set(${_kestrabyne_out}_VALUE "${_kestrabyne_reason_VALUE}" PARENT_SCOPE)
endfunction()

# Stops the configuration unless the tool takes `_kestrabyne_value`, given
# with `_kestrabyne_keyword`, for the option of the row `_kestrabyne_id`;
# what it takes (a number in decimal) in the variable named by `_kestrabyne_out`.
function(_kestrabyne_checked _kestrabyne_out _kestrabyne_id _kestrabyne_keyword _kestrabyne_value)
  _kestrabyne_refusal(_kestrabyne_reason "${_kestrabyne_id}" "${_kestrabyne_value}")
  if(NOT _kestrabyne_reason STREQUAL "")
    message(FATAL_ERROR "kestrabyne_embed: ${_kestrabyne_keyword} '${_kestrabyne_value}' is ${_kestrabyne_reason}")
  endif()
  set(${_kestrabyne_out} "${_kestrabyne_reason_VALUE}" PARENT_SCOPE)
endfunction()

# Whether the `_kestrabyne_language` compiler assembles the incbin form
# (file-scope assembly that takes a file's bytes, for an ELF, COFF or Mach-O
# target) under the project's flags, in the variable named by
# `_kestrabyne_out`; tried once for each compiler and kept in the cache.
function(_kestrabyne_takes_incbin _kestrabyne_out _kestrabyne_language)
  set(_kestrabyne_compiler "${CMAKE_${_kestrabyne_language}_COMPILER}")
  set(_kestrabyne_cached "_KESTRABYNE_INCBIN_${_kestrabyne_language}")
  if(DEFINED CACHE{${_kestrabyne_cached}} AND "$CACHE{${_kestrabyne_cached}_COMPILER}" STREQUAL "${_kestrabyne_compiler}")
    set(${_kestrabyne_out} "$CACHE{${_kestrabyne_cached}}" PARENT_SCOPE)
    return()
  endif()
  set(_kestrabyne_takes FALSE)
  if(CMAKE_${_kestrabyne_language}_COMPILER_ID MATCHES "^(GNU|Clang)$"
     AND NOT CMAKE_${_kestrabyne_language}_SIMULATE_ID STREQUAL "MSVC")
    set(_kestrabyne_probe "${CMAKE_BINARY_DIR}/CMakeFiles/kestrabyne_incbin_${_kestrabyne_language}")
    file(MAKE_DIRECTORY "${_kestrabyne_probe}")
    file(WRITE "${_kestrabyne_probe}/probe.bin" "four")
    if(_kestrabyne_language STREQUAL "C")
      set(_kestrabyne_probe_source "${_kestrabyne_probe}/probe.c")
    else()
      set(_kestrabyne_probe_source "${_kestrabyne_probe}/probe.cpp")
    endif()
    # The tool's own incbin form, from its template, with a 4-byte file.
    file(READ "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KestrabyneIncbin.c.in" _kestrabyne_text)
    include("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KestrabyneRules.cmake")
    foreach(_kestrabyne_pair IN ITEMS "NAME=kestrabyne_probe" "LENGTH=4" "CRC32=0x00000000" "ALIGN="
            "BYTES_FILE=${_kestrabyne_probe}/probe.bin" "ELF_SECTION=.rodata.kestrabyne_probe"
            "COFF_SECTION=.rdata" "MACHO_SECTION=__TEXT,__const" "RANGE=" "ALIGN_BYTES=0"
            "MOST_COFF_ALIGN=${_kestrabyne_most_coff_align}")
      string(FIND "${_kestrabyne_pair}" "=" _kestrabyne_at)
      string(SUBSTRING "${_kestrabyne_pair}" 0 ${_kestrabyne_at} _kestrabyne_key)
      math(EXPR _kestrabyne_at "${_kestrabyne_at} + 1")
      string(SUBSTRING "${_kestrabyne_pair}" ${_kestrabyne_at} -1 _kestrabyne_value)
      string(REPLACE "@${_kestrabyne_key}@" "${_kestrabyne_value}" _kestrabyne_text "${_kestrabyne_text}")
    endforeach()
    file(WRITE "${_kestrabyne_probe_source}" "#ifdef __cplusplus
extern \"C\" {
#endif
extern const unsigned char kestrabyne_probe[];
extern const unsigned int kestrabyne_probeSize;
#ifdef __cplusplus
}
#endif
${_kestrabyne_text}")
    # A library, which a bare-metal toolchain builds without a start file.
    set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
    # CMake before 3.25's policy CMP0128 keeps the result in the cache too.
    unset(_kestrabyne_probe_passed CACHE)
    try_compile(_kestrabyne_probe_passed "${_kestrabyne_probe}/build" SOURCES "${_kestrabyne_probe_source}"
                OUTPUT_VARIABLE _kestrabyne_log)
    if(_kestrabyne_probe_passed)
      set(_kestrabyne_takes TRUE)
    endif()
    unset(_kestrabyne_probe_passed CACHE)
  endif()
  set(${_kestrabyne_cached} "${_kestrabyne_takes}" CACHE INTERNAL "")
  set(${_kestrabyne_cached}_COMPILER "${_kestrabyne_compiler}" CACHE INTERNAL "")
  set(${_kestrabyne_out} "${_kestrabyne_takes}" PARENT_SCOPE)
endfunction()

# The keywords of kestrabyne_embed(), from the options' table and its own
# (NAME, HEX, and SPLIT's GAP): the flags in the variable named by
# `_kestrabyne_flags_out`, those that take one value in `_kestrabyne_values_out`.
function(_kestrabyne_embed_keywords _kestrabyne_flags_out _kestrabyne_values_out)
  include("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KestrabyneRules.cmake")
  set(_kestrabyne_flags)
  set(_kestrabyne_values NAME GAP)
  foreach(_kestrabyne_id IN LISTS _kestrabyne_option_ids)
    set(_kestrabyne_keyword "${_kestrabyne_option_${_kestrabyne_id}_KEYWORD}")
    set(_kestrabyne_kind "${_kestrabyne_option_${_kestrabyne_id}_KIND}")
    if(_kestrabyne_keyword STREQUAL "")
      continue()
    elseif(_kestrabyne_kind MATCHES "^(flag|gap)$")
      # SPLIT is a flag, its gap given with GAP.
      list(APPEND _kestrabyne_flags ${_kestrabyne_keyword})
    else()
      list(APPEND _kestrabyne_values ${_kestrabyne_keyword})
    endif()
  endforeach()
  set(${_kestrabyne_flags_out} "${_kestrabyne_flags}" PARENT_SCOPE)
  set(${_kestrabyne_values_out} "${_kestrabyne_values}" PARENT_SCOPE)
endfunction()

# For `_kestrabyne_other`, an option or option=choice of a row's NEEDS or
# REFUSES: its keyword (with the choice after a space) in the variable
# named by `_kestrabyne_form_out`, or "" where it has none, and in the one
# named by `_kestrabyne_given_out` whether the caller's _kestrabyne_arg_* give it.
function(_kestrabyne_given _kestrabyne_form_out _kestrabyne_given_out _kestrabyne_other)
  string(REGEX MATCH "^[^=]*" _kestrabyne_name "${_kestrabyne_other}")
  string(REGEX REPLACE "^--" "" _kestrabyne_id "${_kestrabyne_name}")
  string(REPLACE "-" "_" _kestrabyne_id "${_kestrabyne_id}")
  set(_kestrabyne_form "${_kestrabyne_option_${_kestrabyne_id}_KEYWORD}")
  set(_kestrabyne_given FALSE)
  if(_kestrabyne_form STREQUAL "")
  elseif(_kestrabyne_option_${_kestrabyne_id}_KIND MATCHES "^(flag|gap)$")
    set(_kestrabyne_given "${_kestrabyne_arg_${_kestrabyne_form}}")
  elseif(DEFINED _kestrabyne_arg_${_kestrabyne_form})
    set(_kestrabyne_given TRUE)
    if(_kestrabyne_other MATCHES "=(.*)$")
      set(_kestrabyne_choice "${CMAKE_MATCH_1}")
      if(NOT "${_kestrabyne_arg_${_kestrabyne_form}}" STREQUAL _kestrabyne_choice)
        set(_kestrabyne_given FALSE)
      endif()
      string(APPEND _kestrabyne_form " ${_kestrabyne_choice}")
    endif()
  endif()
  set(${_kestrabyne_form_out} "${_kestrabyne_form}" PARENT_SCOPE)
  set(${_kestrabyne_given_out} "${_kestrabyne_given}" PARENT_SCOPE)
endfunction()

# Stops the configuration where the caller's _kestrabyne_arg_* break a
# NEEDS or REFUSES of the options' rows (KestrabyneRules.cmake) whose
# options all have keywords, with the tool's reason in keywords; one that
# names an option without a keyword (--header) holds, the layer giving it.
# The layer's own: GAP is SPLIT's.
function(_kestrabyne_check_together)
  foreach(_kestrabyne_name _kestrabyne_id IN ZIP_LISTS _kestrabyne_options _kestrabyne_option_ids)
    _kestrabyne_given(_kestrabyne_keyword _kestrabyne_asks "${_kestrabyne_name}")
    if(NOT _kestrabyne_asks)
      continue()
    endif()
    foreach(_kestrabyne_rule IN ITEMS NEEDS REFUSES)
      set(_kestrabyne_pairs ${_kestrabyne_option_${_kestrabyne_id}_${_kestrabyne_rule}})
      while(_kestrabyne_pairs)
        list(POP_FRONT _kestrabyne_pairs _kestrabyne_others _kestrabyne_reason)
        string(REPLACE "|" ";" _kestrabyne_others "${_kestrabyne_others}")
        set(_kestrabyne_forms)
        set(_kestrabyne_found "")
        foreach(_kestrabyne_other IN LISTS _kestrabyne_others)
          _kestrabyne_given(_kestrabyne_form _kestrabyne_other_given "${_kestrabyne_other}")
          if(_kestrabyne_form STREQUAL "")
            set(_kestrabyne_forms "")
            break()
          endif()
          list(APPEND _kestrabyne_forms "${_kestrabyne_form}")
          if(_kestrabyne_other_given AND _kestrabyne_found STREQUAL "")
            set(_kestrabyne_found "${_kestrabyne_other}")
          endif()
        endforeach()
        set(_kestrabyne_broken FALSE)
        if(_kestrabyne_found STREQUAL "" AND _kestrabyne_rule STREQUAL "NEEDS" OR
           NOT _kestrabyne_found STREQUAL "" AND _kestrabyne_rule STREQUAL "REFUSES")
          set(_kestrabyne_broken TRUE)
        endif()
        if(NOT _kestrabyne_forms OR NOT _kestrabyne_broken)
          continue()
        endif()
        # The reason in keywords: --compress=deflate is COMPRESS deflate.
        set(_kestrabyne_reason "${_kestrabyne_reason} ")
        foreach(_kestrabyne_other _kestrabyne_other_id IN ZIP_LISTS _kestrabyne_options _kestrabyne_option_ids)
          set(_kestrabyne_word "${_kestrabyne_option_${_kestrabyne_other_id}_KEYWORD}")
          if(NOT _kestrabyne_word STREQUAL "")
            string(REGEX REPLACE "${_kestrabyne_other}=" "${_kestrabyne_word} " _kestrabyne_reason "${_kestrabyne_reason}")
            string(REGEX REPLACE "${_kestrabyne_other}([^a-z-])" "${_kestrabyne_word}\\1" _kestrabyne_reason
                   "${_kestrabyne_reason}")
          endif()
        endforeach()
        string(STRIP "${_kestrabyne_reason}" _kestrabyne_reason)
        list(GET _kestrabyne_forms 0 _kestrabyne_first)
        if(_kestrabyne_rule STREQUAL "NEEDS")
          set(_kestrabyne_remedy ": give ${_kestrabyne_first} too")
        elseif(NOT _kestrabyne_found MATCHES "^([^=]*)=(.*)$")
          _kestrabyne_given(_kestrabyne_form _kestrabyne_other_given "${_kestrabyne_found}")
          string(REGEX REPLACE "^--" "" _kestrabyne_other_id "${_kestrabyne_found}")
          string(REPLACE "-" "_" _kestrabyne_other_id "${_kestrabyne_other_id}")
          set(_kestrabyne_remedy "; give it no ${_kestrabyne_form}")
          if(_kestrabyne_option_${_kestrabyne_other_id}_KIND STREQUAL "flag")
            set(_kestrabyne_remedy ": give one of them")
          endif()
        else()
          # A choice refused: the others.
          set(_kestrabyne_choice "${CMAKE_MATCH_2}")
          _kestrabyne_given(_kestrabyne_form _kestrabyne_other_given "${CMAKE_MATCH_1}")
          string(REGEX REPLACE "^--" "" _kestrabyne_other_id "${CMAKE_MATCH_1}")
          string(REPLACE "-" "_" _kestrabyne_other_id "${_kestrabyne_other_id}")
          set(_kestrabyne_remedy "")
          foreach(_kestrabyne_other IN LISTS _kestrabyne_option_${_kestrabyne_other_id}_CHOICES)
            if(NOT _kestrabyne_other STREQUAL _kestrabyne_choice)
              string(APPEND _kestrabyne_remedy " or ${_kestrabyne_form} ${_kestrabyne_other}")
            endif()
          endforeach()
          string(REGEX REPLACE "^ or " ": give " _kestrabyne_remedy "${_kestrabyne_remedy}")
        endif()
        message(FATAL_ERROR "kestrabyne_embed: ${_kestrabyne_reason}${_kestrabyne_remedy}")
      endwhile()
    endforeach()
  endforeach()
  if(DEFINED _kestrabyne_arg_GAP AND NOT _kestrabyne_arg_SPLIT)
    message(FATAL_ERROR "kestrabyne_embed: GAP is the gap between SPLIT's regions: give SPLIT too")
  endif()
endfunction()

# Stops the configuration where the caller's _kestrabyne_arg_COMPRESS asks
# of a tool that, as it or this build tells (KestrabyneTool.cmake), was
# built without the compressors; it would fail only when the build runs.
function(_kestrabyne_check_compressors)
  get_property(_kestrabyne_compression GLOBAL PROPERTY _kestrabyne_tool_compression)
  if(DEFINED _kestrabyne_arg_COMPRESS AND _kestrabyne_compression STREQUAL "none")
    get_property(_kestrabyne_why GLOBAL PROPERTY _kestrabyne_tool_compression_why)
    message(FATAL_ERROR "kestrabyne_embed: COMPRESS ${_kestrabyne_arg_COMPRESS} needs a kestrabyne built with "
                        "liblz4 and zlib, and ${_kestrabyne_why}")
  endif()
endfunction()

# The tool's options for the caller's _kestrabyne_arg_*, in the variable
# named by `_kestrabyne_out`: for each option of the table with a keyword,
# its value checked by its kind and range (KestrabyneRules.cmake), so that
# none fails only when the build runs. The layer's own: LENIENT is --warn
# and its absence --strict, SPLIT's gap is GAP, the image's cap (MAX_SIZE)
# bounds PAD, FORMAT is chosen with the compiler, PROGMEM with it.
function(_kestrabyne_value_options _kestrabyne_out)
  include("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KestrabyneRules.cmake")
  # Records are checked in full unless the project asks for the lenient
  # reading, for hand-edited files, which still warns of what it lets pass.
  set(_kestrabyne_tool_options --quiet --strict)
  if(_kestrabyne_arg_LENIENT)
    set(_kestrabyne_tool_options --quiet --warn)
  endif()
  # Checked first: the cap it sets is PAD's most.
  if(DEFINED _kestrabyne_arg_MAX_SIZE)
    _kestrabyne_checked(_kestrabyne_cap max_size MAX_SIZE "${_kestrabyne_arg_MAX_SIZE}")
    _kestrabyne_hex(_kestrabyne_option_pad_MOST ${_kestrabyne_cap})
  endif()
  foreach(_kestrabyne_name _kestrabyne_id IN ZIP_LISTS _kestrabyne_options _kestrabyne_option_ids)
    set(_kestrabyne_keyword "${_kestrabyne_option_${_kestrabyne_id}_KEYWORD}")
    set(_kestrabyne_kind "${_kestrabyne_option_${_kestrabyne_id}_KIND}")
    if(_kestrabyne_keyword MATCHES "^(|FORMAT)$" OR _kestrabyne_kind STREQUAL "flag")
      continue()
    elseif(_kestrabyne_kind STREQUAL "gap")
      if(NOT _kestrabyne_arg_${_kestrabyne_keyword})
        continue()
      elseif(NOT DEFINED _kestrabyne_arg_GAP)
        list(APPEND _kestrabyne_tool_options ${_kestrabyne_name})
        continue()
      endif()
      set(_kestrabyne_keyword GAP)
    elseif(NOT DEFINED _kestrabyne_arg_${_kestrabyne_keyword})
      continue()
    endif()
    set(_kestrabyne_value "${_kestrabyne_arg_${_kestrabyne_keyword}}")
    _kestrabyne_checked(_kestrabyne_taken ${_kestrabyne_id} ${_kestrabyne_keyword} "${_kestrabyne_value}")
    list(APPEND _kestrabyne_tool_options "${_kestrabyne_name}=${_kestrabyne_value}")
  endforeach()
  _kestrabyne_check_together()
  _kestrabyne_check_compressors()
  set(${_kestrabyne_out} "${_kestrabyne_tool_options}" PARENT_SCOPE)
endfunction()

# What the tool defines for the array `_kestrabyne_name` with the caller's
# _kestrabyne_arg_* (the C file's symbols and the header's macros), in the
# variable named by `_kestrabyne_out`: each as "symbol:" or "macro:" and a
# regular expression, which matches any region's number (how many SPLIT
# gives shows only once the tool has run).
function(_kestrabyne_defined _kestrabyne_out _kestrabyne_name)
  set(_kestrabyne_macros _LENGTH _START)
  set(_kestrabyne_compression "")
  if(DEFINED _kestrabyne_arg_CRC)
    # The CRC's macro: the algorithm's name in capitals, '-' as '_'.
    string(TOUPPER "_${_kestrabyne_arg_CRC}" _kestrabyne_crc)
    string(REPLACE "-" "_" _kestrabyne_crc "${_kestrabyne_crc}")
    list(APPEND _kestrabyne_macros ${_kestrabyne_crc})
  endif()
  if(DEFINED _kestrabyne_arg_COMPRESS)
    string(TOUPPER "_COMPRESSION_${_kestrabyne_arg_COMPRESS}" _kestrabyne_compression)
    list(APPEND _kestrabyne_macros _IMAGE_LENGTH ${_kestrabyne_compression})
    if(_kestrabyne_arg_COMPRESS STREQUAL "deflate")
      list(APPEND _kestrabyne_macros _WINDOW_BITS)
    endif()
  endif()
  set(_kestrabyne_defines "symbol:${_kestrabyne_name}Size" "macro:KESTRABYNE_EMBED_${_kestrabyne_name}_H")
  if(NOT _kestrabyne_arg_SPLIT)
    list(APPEND _kestrabyne_defines "symbol:${_kestrabyne_name}")
  else()
    # Each region has the whole's length, start, CRC and length unpacked.
    set(_kestrabyne_region_macros ${_kestrabyne_macros})
    list(REMOVE_ITEM _kestrabyne_region_macros ${_kestrabyne_compression} _WINDOW_BITS)
    list(JOIN _kestrabyne_region_macros "|" _kestrabyne_region_macros)
    list(APPEND _kestrabyne_defines "symbol:${_kestrabyne_name}_regions" "symbol:${_kestrabyne_name}_regionCount"
         "symbol:${_kestrabyne_name}_region(0|[1-9][0-9]*)" "macro:${_kestrabyne_name}_REGION_COUNT"
         "macro:${_kestrabyne_name}_REGION(0|[1-9][0-9]*)(${_kestrabyne_region_macros})")
  endif()
  if(DEFINED _kestrabyne_arg_WORD)
    list(APPEND _kestrabyne_macros _WORDS _WORD_BITS _WORD_ORDER_LITTLE _WORD_ORDER_BIG)
  endif()
  foreach(_kestrabyne_macro IN LISTS _kestrabyne_macros)
    list(APPEND _kestrabyne_defines "macro:${_kestrabyne_name}${_kestrabyne_macro}")
  endforeach()
  set(${_kestrabyne_out} "${_kestrabyne_defines}" PARENT_SCOPE)
endfunction()

# What two arrays' lists of what they define (`_kestrabyne_earlier` and
# `_kestrabyne_later`, of _kestrabyne_defined) share first, said as "both
# define the symbol fwSize", in the variable named by `_kestrabyne_out`, or
# "" when they share nothing. An identifier is one of a list's names, or a
# region's name taken with the other's number; two regions' names never
# meet unless the arrays' names do, which the caller refuses first.
function(_kestrabyne_first_shared _kestrabyne_out _kestrabyne_earlier _kestrabyne_later)
  foreach(_kestrabyne_pair IN ITEMS "earlier;later" "later;earlier")
    list(GET _kestrabyne_pair 0 _kestrabyne_one)
    list(GET _kestrabyne_pair 1 _kestrabyne_two)
    foreach(_kestrabyne_a IN LISTS _kestrabyne_${_kestrabyne_one})
      string(REGEX REPLACE "^[a-z]+:" "" _kestrabyne_identifier "${_kestrabyne_a}")
      if(NOT _kestrabyne_identifier MATCHES "^[A-Za-z0-9_]+$")
        continue()
      endif()
      foreach(_kestrabyne_b IN LISTS _kestrabyne_${_kestrabyne_two})
        string(REGEX MATCH "^[a-z]+" _kestrabyne_kind_b "${_kestrabyne_b}")
        string(REGEX REPLACE "^[a-z]+:" "" _kestrabyne_pattern "${_kestrabyne_b}")
        if(NOT _kestrabyne_identifier MATCHES "^${_kestrabyne_pattern}$")
          continue()
        endif()
        string(REGEX MATCH "^[a-z]+" _kestrabyne_kind_a "${_kestrabyne_a}")
        set(_kestrabyne_kind_${_kestrabyne_one} ${_kestrabyne_kind_a})
        set(_kestrabyne_kind_${_kestrabyne_two} ${_kestrabyne_kind_b})
        if(_kestrabyne_kind_a STREQUAL _kestrabyne_kind_b)
          set(${_kestrabyne_out} "both define the ${_kestrabyne_kind_a} ${_kestrabyne_identifier}" PARENT_SCOPE)
        else()
          set(${_kestrabyne_out} "both define ${_kestrabyne_identifier}, the first as a ${_kestrabyne_kind_earlier}, the second as a ${_kestrabyne_kind_later}"
              PARENT_SCOPE)
        endif()
        return()
      endforeach()
    endforeach()
  endforeach()
  set(${_kestrabyne_out} "" PARENT_SCOPE)
endfunction()

# The array's name, in the variable named by `_kestrabyne_out`: NAME, or the
# name of the HEX file `_kestrabyne_hex` without its extension; a C
# identifier, no keyword, no Windows device, and none that another image of
# `_kestrabyne_target` has or collides with, whose wrapper is compiled as
# `_kestrabyne_extension`.
function(_kestrabyne_array_name _kestrabyne_out _kestrabyne_target _kestrabyne_hex _kestrabyne_extension)
  # The tool's own lists: it refuses the keywords with --header too.
  include("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KestrabyneKeywords.cmake")
  include("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KestrabyneRules.cmake")
  set(_kestrabyne_identifier "^[${_kestrabyne_identifier_first}][${_kestrabyne_identifier_characters}]*$")
  if(DEFINED _kestrabyne_arg_NAME)
    set(_kestrabyne_name "${_kestrabyne_arg_NAME}")
    if(NOT _kestrabyne_name MATCHES "${_kestrabyne_identifier}")
      message(FATAL_ERROR "kestrabyne_embed: NAME '${_kestrabyne_name}' is no valid C identifier")
    endif()
  else()
    get_filename_component(_kestrabyne_name "${_kestrabyne_hex}" NAME_WLE)
    if(NOT _kestrabyne_name MATCHES "${_kestrabyne_identifier}")
      message(FATAL_ERROR "kestrabyne_embed: the array name cannot come from the file name '${_kestrabyne_name}', "
                          "which is no valid C identifier; give one with NAME <arrayName>")
    endif()
  endif()
  if(_kestrabyne_name IN_LIST _kestrabyne_keywords)
    message(FATAL_ERROR "kestrabyne_embed: the array name '${_kestrabyne_name}' is a keyword of C or C++, "
                        "which both include its header; give another with NAME <arrayName>")
  endif()
  get_property(_kestrabyne_names TARGET "${_kestrabyne_target}" PROPERTY _kestrabyne_embed_names)
  if(_kestrabyne_name IN_LIST _kestrabyne_names)
    message(FATAL_ERROR "kestrabyne_embed: '${_kestrabyne_target}' embeds an array named '${_kestrabyne_name}' already; "
                        "give each image its own NAME")
  endif()
  # What each array defines (its symbols and macros) and writes (its files)
  # is its own: fw beside fw_LENGTH would define fw_LENGTH twice, fw beside
  # fw_embed write fw_embed.c twice, fw beside FW write one file twice where
  # names differ only in case (Windows, macOS).
  _kestrabyne_defined(_kestrabyne_defines "${_kestrabyne_name}")
  set(_kestrabyne_own_files "${_kestrabyne_name}.c" "${_kestrabyne_name}.h"
      "${_kestrabyne_name}_embed.${_kestrabyne_extension}")
  string(TOUPPER "${_kestrabyne_own_files}" _kestrabyne_own_upper)
  foreach(_kestrabyne_other IN LISTS _kestrabyne_names)
    get_property(_kestrabyne_other_defines TARGET "${_kestrabyne_target}" PROPERTY
                 _kestrabyne_embed_defines_${_kestrabyne_other})
    set(_kestrabyne_what "")
    _kestrabyne_first_shared(_kestrabyne_what "${_kestrabyne_other_defines}" "${_kestrabyne_defines}")
    if(_kestrabyne_what)
      message(FATAL_ERROR "kestrabyne_embed: the array names '${_kestrabyne_other}' and '${_kestrabyne_name}' of "
                          "'${_kestrabyne_target}' collide: ${_kestrabyne_what}; give another NAME")
    endif()
    get_property(_kestrabyne_other_files TARGET "${_kestrabyne_target}" PROPERTY
                 _kestrabyne_embed_files_${_kestrabyne_other})
    foreach(_kestrabyne_file IN LISTS _kestrabyne_other_files)
      string(TOUPPER "${_kestrabyne_file}" _kestrabyne_upper)
      if(_kestrabyne_upper IN_LIST _kestrabyne_own_upper)
        set(_kestrabyne_where "")
        if(NOT _kestrabyne_file IN_LIST _kestrabyne_own_files)
          set(_kestrabyne_where " where names differ only in case (Windows, macOS)")
        endif()
        message(FATAL_ERROR "kestrabyne_embed: the array names '${_kestrabyne_other}' and '${_kestrabyne_name}' of "
                            "'${_kestrabyne_target}' collide: both write the file ${_kestrabyne_file}${_kestrabyne_where}; "
                            "give another NAME")
      endif()
    endforeach()
  endforeach()
  # Windows takes the devices' names, with any extension, in every folder;
  # a project builds on Windows too. An identifier holds none of their '$'.
  string(TOUPPER "${_kestrabyne_name}" _kestrabyne_device)
  list(JOIN _kestrabyne_numbered_devices "|" _kestrabyne_numbered)
  if(_kestrabyne_device IN_LIST _kestrabyne_devices OR _kestrabyne_device MATCHES "^(${_kestrabyne_numbered})[0-9]$")
    message(FATAL_ERROR "kestrabyne_embed: the array name '${_kestrabyne_name}' would name its files "
                        "(${_kestrabyne_name}.c, ${_kestrabyne_name}.h) after the Windows device ${_kestrabyne_device}, "
                        "which Windows cannot write as files; give another with NAME <arrayName>")
  endif()
  set_property(TARGET "${_kestrabyne_target}" APPEND PROPERTY _kestrabyne_embed_names "${_kestrabyne_name}")
  set_property(TARGET "${_kestrabyne_target}" PROPERTY _kestrabyne_embed_defines_${_kestrabyne_name}
               "${_kestrabyne_defines}")
  set_property(TARGET "${_kestrabyne_target}" PROPERTY _kestrabyne_embed_files_${_kestrabyne_name}
               "${_kestrabyne_own_files}")
  set(${_kestrabyne_out} "${_kestrabyne_name}" PARENT_SCOPE)
endfunction()

# The form, in the variable named by `_kestrabyne_out`: FORMAT, or by
# default incbin where the `_kestrabyne_language` compiler takes it.
function(_kestrabyne_choose_form _kestrabyne_out _kestrabyne_language)
  _kestrabyne_takes_incbin(_kestrabyne_takes ${_kestrabyne_language})
  # Words are the C array's values alone: the incbin form holds bytes.
  if(DEFINED _kestrabyne_arg_WORD AND "${_kestrabyne_arg_FORMAT}" STREQUAL "incbin")
    message(FATAL_ERROR "kestrabyne_embed: WORD writes the C array's values as words, and FORMAT incbin has no array: "
                        "leave FORMAT out or give FORMAT array")
  endif()
  if(NOT DEFINED _kestrabyne_arg_FORMAT)
    set(_kestrabyne_form array)
    if(_kestrabyne_takes AND NOT DEFINED _kestrabyne_arg_WORD)
      set(_kestrabyne_form incbin)
    endif()
  elseif(_kestrabyne_arg_FORMAT STREQUAL "incbin")
    if(NOT _kestrabyne_takes)
      message(FATAL_ERROR "kestrabyne_embed: FORMAT incbin needs a GCC or Clang that assembles for an ELF, COFF or Mach-O target, "
                          "which this ${_kestrabyne_language} compiler (${CMAKE_${_kestrabyne_language}_COMPILER_ID} "
                          "for '${CMAKE_SYSTEM_NAME}') failed to do in a test; leave FORMAT out or give FORMAT array")
    endif()
    set(_kestrabyne_form incbin)
  elseif(_kestrabyne_arg_FORMAT STREQUAL "array")
    set(_kestrabyne_form array)
  else()
    message(FATAL_ERROR "kestrabyne_embed: FORMAT '${_kestrabyne_arg_FORMAT}' is none of incbin, array")
  endif()
  set(${_kestrabyne_out} "${_kestrabyne_form}" PARENT_SCOPE)
endfunction()

# The build step that converts `_kestrabyne_hex`, with the files after the
# arguments merged (each FILE or FILE@ADDRESS, as --merge takes them), with
# the tool's options `_kestrabyne_options` into the
# array `_kestrabyne_name` of `_kestrabyne_target`, compiled as
# `_kestrabyne_extension` in the form `_kestrabyne_form`; the target gets
# its sources and its header's folder.
function(_kestrabyne_add_step _kestrabyne_target _kestrabyne_name _kestrabyne_hex _kestrabyne_form
         _kestrabyne_extension _kestrabyne_options)
  # The step depends on the files, not on where they are placed.
  set(_kestrabyne_inputs)
  foreach(_kestrabyne_merged IN LISTS ARGN)
    list(APPEND _kestrabyne_options "--merge=${_kestrabyne_merged}")
    _kestrabyne_placed(_kestrabyne_input "${_kestrabyne_merged}")
    list(APPEND _kestrabyne_inputs "${_kestrabyne_input}")
  endforeach()
  set(_kestrabyne_shown "${_kestrabyne_hex}" ${ARGN})
  list(JOIN _kestrabyne_shown " + " _kestrabyne_shown)
  set(_kestrabyne_dir "${CMAKE_CURRENT_BINARY_DIR}/kestrabyne_embed/${_kestrabyne_target}")
  set(_kestrabyne_source "${_kestrabyne_dir}/${_kestrabyne_name}.c")
  set(_kestrabyne_header "${_kestrabyne_dir}/${_kestrabyne_name}.h")
  set(_kestrabyne_wrapper "${_kestrabyne_dir}/${_kestrabyne_name}_embed.${_kestrabyne_extension}")
  # Outside the folder of the generated files, so that deleting that folder
  # only makes the next build write them again.
  set(_kestrabyne_state "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kestrabyne_embed/${_kestrabyne_target}")
  set(_kestrabyne_settings "${_kestrabyne_state}/${_kestrabyne_name}.cmake")
  set(_kestrabyne_stamp "${_kestrabyne_state}/${_kestrabyne_name}.stamp")
  # The incbin form's bytes, which the assembler reads where the tool wrote
  # them.
  set(_kestrabyne_bytes)
  if(_kestrabyne_form STREQUAL "incbin")
    set(_kestrabyne_bytes "${_kestrabyne_source}.bin")
  endif()
  get_filename_component(_kestrabyne_hex_name "${_kestrabyne_hex}" NAME)
  set(_kestrabyne_run "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KestrabyneRun.cmake")
  # What the build step needs besides; rewritten only when it changes, so
  # that it never triggers a rebuild.
  file(CONFIGURE OUTPUT "${_kestrabyne_settings}" @ONLY CONTENT
"set(NAME [==[@_kestrabyne_name@]==])
set(HEX_NAME [==[@_kestrabyne_hex_name@]==])
set(OPTIONS [==[@_kestrabyne_options@]==])
set(FORM [==[@_kestrabyne_form@]==])
set(SPLIT [==[@_kestrabyne_arg_SPLIT@]==])
")
  # The stamp is the output; the tool leaves the files whose text does not
  # change as they are, so that a HEX file touched but not changed rebuilds
  # nothing.
  add_custom_command(
    OUTPUT "${_kestrabyne_stamp}"
    BYPRODUCTS "${_kestrabyne_source}" "${_kestrabyne_header}" "${_kestrabyne_wrapper}" ${_kestrabyne_bytes}
    COMMAND "${CMAKE_COMMAND}" "-DTOOL=$<TARGET_FILE:Kestrabyne::kestrabyne>" "-DHEX=${_kestrabyne_hex}"
            "-DSETTINGS=${_kestrabyne_settings}" "-DSOURCE=${_kestrabyne_source}"
            "-DHEADER=${_kestrabyne_header}" "-DWRAPPER=${_kestrabyne_wrapper}"
            "-DSTAMP=${_kestrabyne_stamp}" -P "${_kestrabyne_run}"
    DEPENDS "${_kestrabyne_hex}" ${_kestrabyne_inputs} Kestrabyne::kestrabyne "$<TARGET_FILE:Kestrabyne::kestrabyne>"
            "${_kestrabyne_run}" "${_kestrabyne_settings}"
    COMMENT "Embedding ${_kestrabyne_shown} as ${_kestrabyne_name}"
    VERBATIM)
  # A target of its own runs the conversion, so that it also serves a target
  # defined in another directory; the target builds after it. An array name
  # holds no '-', so the name is one for each pair of target and array.
  set(_kestrabyne_step "kestrabyne_embed-${_kestrabyne_target}-${_kestrabyne_name}")
  add_custom_target("${_kestrabyne_step}" DEPENDS "${_kestrabyne_stamp}")
  add_dependencies("${_kestrabyne_target}" "${_kestrabyne_step}")
  get_target_property(_kestrabyne_built_by Kestrabyne::kestrabyne _kestrabyne_built_by)
  if(_kestrabyne_built_by)
    add_dependencies("${_kestrabyne_step}" ${_kestrabyne_built_by})
  endif()
  # The wrapper compiles the array after the header's declaration. The
  # properties are set where the target is defined, which may be elsewhere.
  set_source_files_properties("${_kestrabyne_source}" "${_kestrabyne_header}" "${_kestrabyne_wrapper}"
                              TARGET_DIRECTORY "${_kestrabyne_target}" PROPERTIES GENERATED TRUE)
  set_source_files_properties("${_kestrabyne_source}" TARGET_DIRECTORY "${_kestrabyne_target}"
                              PROPERTIES HEADER_FILE_ONLY TRUE)
  if(_kestrabyne_bytes)
    # Compilers list no .incbin'd file among an object's dependencies. The C
    # file names its bytes file by its last name, which the assembler looks
    # for in the folder the compile runs in, then in its -I folders: the
    # generated folder is one for the compiler, and -Wa,-I makes it one for
    # GCC's assembler too where the driver keeps -I to itself (avr-gcc 5;
    # Clang hands -I to either assembler); -Wa splits at commas, so a folder
    # with one gets the -I alone.
    set_source_files_properties("${_kestrabyne_wrapper}" TARGET_DIRECTORY "${_kestrabyne_target}"
                                PROPERTIES OBJECT_DEPENDS "${_kestrabyne_bytes}")
    set(_kestrabyne_language C)
    if(_kestrabyne_extension STREQUAL "cpp")
      set(_kestrabyne_language CXX)
    endif()
    if(CMAKE_${_kestrabyne_language}_COMPILER_ID STREQUAL "GNU" AND NOT _kestrabyne_dir MATCHES ",")
      set_property(SOURCE "${_kestrabyne_wrapper}" TARGET_DIRECTORY "${_kestrabyne_target}" APPEND PROPERTY
                   COMPILE_OPTIONS "-Wa,-I${_kestrabyne_dir}")
    endif()
  endif()
  target_sources("${_kestrabyne_target}" PRIVATE "${_kestrabyne_wrapper}" "${_kestrabyne_source}"
                 "${_kestrabyne_header}")
  target_include_directories("${_kestrabyne_target}" PUBLIC "$<BUILD_INTERFACE:${_kestrabyne_dir}>")
endfunction()

function(kestrabyne_embed _kestrabyne_target)
  # The keywords, once: for the check of repeated ones and for the parsing.
  _kestrabyne_embed_keywords(_kestrabyne_flags _kestrabyne_values)
  set(_kestrabyne_lists HEX)
  # A keyword given twice would leave one of its values unused.
  set(_kestrabyne_seen)
  set(_kestrabyne_index 1)
  while(_kestrabyne_index LESS ARGC)
    set(_kestrabyne_word "${ARGV${_kestrabyne_index}}")
    if(_kestrabyne_word IN_LIST _kestrabyne_values OR _kestrabyne_word IN_LIST _kestrabyne_flags OR
       _kestrabyne_word IN_LIST _kestrabyne_lists)
      if(_kestrabyne_word IN_LIST _kestrabyne_seen)
        message(FATAL_ERROR "kestrabyne_embed: ${_kestrabyne_word} is given more than once for '${_kestrabyne_target}'")
      endif()
      list(APPEND _kestrabyne_seen "${_kestrabyne_word}")
      if(NOT _kestrabyne_word IN_LIST _kestrabyne_flags)
        math(EXPR _kestrabyne_index "${_kestrabyne_index} + 1")
      endif()
    endif()
    math(EXPR _kestrabyne_index "${_kestrabyne_index} + 1")
  endwhile()
  cmake_parse_arguments(PARSE_ARGV 1 _kestrabyne_arg "${_kestrabyne_flags}" "${_kestrabyne_values}"
                        "${_kestrabyne_lists}")
  # A keyword followed by an empty value (FILL "", or FILL ${unset}) has
  # that value, which the checks refuse with their reason.
  foreach(_kestrabyne_word IN LISTS _kestrabyne_seen)
    if(_kestrabyne_word IN_LIST _kestrabyne_values AND NOT DEFINED _kestrabyne_arg_${_kestrabyne_word})
      set(_kestrabyne_arg_${_kestrabyne_word} "")
      list(REMOVE_ITEM _kestrabyne_arg_KEYWORDS_MISSING_VALUES ${_kestrabyne_word})
    endif()
  endforeach()
  if(_kestrabyne_arg_UNPARSED_ARGUMENTS OR _kestrabyne_arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "kestrabyne_embed: unexpected arguments "
                        "'${_kestrabyne_arg_UNPARSED_ARGUMENTS}${_kestrabyne_arg_KEYWORDS_MISSING_VALUES}'; "
                        "use kestrabyne_embed(<target> HEX <file>... [NAME <arrayName>] [PROGMEM] "
                        "[SECTION <name>] [ALIGN <bytes>] [FILL <byte>] [START lowest|<address>] "
                        "[END <address>] [PAD <bytes>] [CRC <algorithm>] [MAX_SIZE <bytes>] [LENIENT] "
                        "[FORMAT incbin|array] [CRC_AT <address>] [LENGTH_AT <address>] [CRC_OVER <from>..<to>] "
                        "[FIELD_ORDER little|big] [SPLIT [GAP <bytes>]] "
                        "[COMPRESS lz4|deflate [WINDOW <bits>]] [WORD 16|32 [WORD_ORDER little|big]])")
  endif()
  _kestrabyne_embed_parsed("${_kestrabyne_target}")
endfunction()

# kestrabyne_embed() for `_kestrabyne_target` with the caller's parsed
# arguments _kestrabyne_arg_*.
function(_kestrabyne_embed_parsed _kestrabyne_target)
  _kestrabyne_value_options(_kestrabyne_tool_options)
  if(NOT TARGET "${_kestrabyne_target}")
    message(FATAL_ERROR "kestrabyne_embed: '${_kestrabyne_target}' is no target")
  endif()
  # An alias stands for its target, which is what gets the sources.
  get_target_property(_kestrabyne_aliased "${_kestrabyne_target}" ALIASED_TARGET)
  if(_kestrabyne_aliased)
    set(_kestrabyne_target "${_kestrabyne_aliased}")
  endif()
  get_target_property(_kestrabyne_imported "${_kestrabyne_target}" IMPORTED)
  if(_kestrabyne_imported)
    message(FATAL_ERROR "kestrabyne_embed: '${_kestrabyne_target}' is an imported target, which this "
                        "project does not build; embed the image in one of its own targets")
  endif()
  if(NOT _kestrabyne_arg_HEX)
    message(FATAL_ERROR "kestrabyne_embed: HEX <file> is required")
  endif()
  if(NOT TARGET Kestrabyne::kestrabyne)
    message(FATAL_ERROR "kestrabyne_embed: the tool target Kestrabyne::kestrabyne is missing; use "
                        "find_package(Kestrabyne), add_subdirectory() on Kestrabyne or -DKESTRABYNE_EXECUTABLE first")
  endif()
  # The first file is the input, a HEX or S-record file; each after it may
  # be a raw file at an address, its name made whole and the address kept.
  set(_kestrabyne_files)
  foreach(_kestrabyne_file IN LISTS _kestrabyne_arg_HEX)
    set(_kestrabyne_file_AT "")
    if(_kestrabyne_files)
      _kestrabyne_placed(_kestrabyne_file "${_kestrabyne_file}")
    endif()
    get_filename_component(_kestrabyne_file "${_kestrabyne_file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT _kestrabyne_file_AT STREQUAL "")
      string(APPEND _kestrabyne_file "@${_kestrabyne_file_AT}")
    endif()
    list(APPEND _kestrabyne_files "${_kestrabyne_file}")
  endforeach()
  list(POP_FRONT _kestrabyne_files _kestrabyne_hex)
  # The array compiles as C, or without a C compiler as C++ with C linkage.
  get_property(_kestrabyne_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if("C" IN_LIST _kestrabyne_languages)
    set(_kestrabyne_language C)
    set(_kestrabyne_extension c)
  else()
    set(_kestrabyne_language CXX)
    set(_kestrabyne_extension cpp)
  endif()
  _kestrabyne_array_name(_kestrabyne_name "${_kestrabyne_target}" "${_kestrabyne_hex}" ${_kestrabyne_extension})
  _kestrabyne_attributes(_kestrabyne_placement ${_kestrabyne_language} "${_kestrabyne_arg_PROGMEM}"
                         "${_kestrabyne_arg_SECTION}" "${_kestrabyne_arg_ALIGN}")
  list(APPEND _kestrabyne_tool_options ${_kestrabyne_placement})
  _kestrabyne_choose_form(_kestrabyne_form ${_kestrabyne_language})
  list(APPEND _kestrabyne_tool_options "--format=${_kestrabyne_form}")
  _kestrabyne_add_step("${_kestrabyne_target}" "${_kestrabyne_name}" "${_kestrabyne_hex}" ${_kestrabyne_form}
                       ${_kestrabyne_extension} "${_kestrabyne_tool_options}" ${_kestrabyne_files})
endfunction()

# kestrabyne_image(), which writes a flash file, beside it.
include("${CMAKE_CURRENT_LIST_DIR}/KestrabyneImage.cmake")
