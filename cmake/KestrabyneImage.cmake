# kestrabyne_image(<name> OUTPUT <file> HEX <file>... [FORMAT ihex|srec]
#                  [ENTRY <address>] [RECORD_BYTES <bytes>] [FILL <byte>]
#                  [START lowest|<address>] [END <address>] [PAD <bytes>]
#                  [MAX_SIZE <bytes>] [CRC <algorithm> CRC_AT <address>]
#                  [LENGTH_AT <address>] [FIELD_ORDER little|big]
#                  [SPLIT [GAP <bytes>]] [LENIENT])
#
# Adds the target <name>, built by default, that writes the flash file
# OUTPUT (in the current binary folder unless absolute) of the Intel HEX or
# S-record files after HEX merged into one image: the tool's
# --format=ihex or --format=srec (FORMAT; by default srec for an OUTPUT
# named .s19, .s28, .s37, .srec or .mot, else ihex):
#
#   kestrabyne_image(factory OUTPUT factory.hex HEX boot.hex app.s19 ENTRY 0x08000000)
#
# ENTRY and RECORD_BYTES are the tool's --entry and --record-bytes; the
# others are kestrabyne_embed()'s. Without FILL only the bytes the files'
# records give are written; CRC_AT and LENGTH_AT need FILL (a flashed gap
# holds erased flash, not 0x00). The records are checked in full unless
# LENIENT is given. The file is written again when an input or the tool
# changes, and only then.
include_guard(GLOBAL)

# The option `_kestrabyne_name` (its row `_kestrabyne_id`) with the
# caller's value of `_kestrabyne_keyword`, checked by the row, appended to
# the list named by `_kestrabyne_list`.
macro(_kestrabyne_image_option _kestrabyne_list _kestrabyne_name _kestrabyne_id _kestrabyne_keyword)
  _kestrabyne_refusal(_kestrabyne_reason ${_kestrabyne_id} "${_kestrabyne_arg_${_kestrabyne_keyword}}")
  if(NOT _kestrabyne_reason STREQUAL "")
    message(FATAL_ERROR "kestrabyne_image: ${_kestrabyne_keyword} '${_kestrabyne_arg_${_kestrabyne_keyword}}' "
                        "is ${_kestrabyne_reason}")
  endif()
  list(APPEND ${_kestrabyne_list} "${_kestrabyne_name}=${_kestrabyne_arg_${_kestrabyne_keyword}}")
endmacro()

function(kestrabyne_image _kestrabyne_target)
  include("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KestrabyneRules.cmake")
  # kestrabyne_embed()'s keywords that a flash file takes, by the table.
  set(_kestrabyne_taken FILL START END PAD MAX_SIZE CRC CRC_AT LENGTH_AT FIELD_ORDER)
  cmake_parse_arguments(PARSE_ARGV 1 _kestrabyne_arg "SPLIT;LENIENT"
                        "OUTPUT;FORMAT;ENTRY;RECORD_BYTES;GAP;${_kestrabyne_taken}" "HEX")
  if(_kestrabyne_arg_UNPARSED_ARGUMENTS OR _kestrabyne_arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "kestrabyne_image: unexpected arguments "
                        "'${_kestrabyne_arg_UNPARSED_ARGUMENTS}${_kestrabyne_arg_KEYWORDS_MISSING_VALUES}'; "
                        "use kestrabyne_image(<name> OUTPUT <file> HEX <file>... [FORMAT ihex|srec] "
                        "[ENTRY <address>] [RECORD_BYTES <bytes>] [FILL <byte>] [START lowest|<address>] "
                        "[END <address>] [PAD <bytes>] [MAX_SIZE <bytes>] [CRC <algorithm> CRC_AT <address>] "
                        "[LENGTH_AT <address>] [FIELD_ORDER little|big] [SPLIT [GAP <bytes>]] [LENIENT])")
  endif()
  if(TARGET "${_kestrabyne_target}")
    message(FATAL_ERROR "kestrabyne_image: '${_kestrabyne_target}' is a target already; give the flash file's "
                        "target a name of its own")
  endif()
  if(NOT _kestrabyne_arg_OUTPUT)
    message(FATAL_ERROR "kestrabyne_image: OUTPUT <file> is required")
  endif()
  if(NOT _kestrabyne_arg_HEX)
    message(FATAL_ERROR "kestrabyne_image: HEX <file> is required")
  endif()
  # A keyword of kestrabyne_embed() that a flash file has no use for would
  # otherwise be taken for one of HEX's files.
  _kestrabyne_embed_keywords(_kestrabyne_flags _kestrabyne_values)
  foreach(_kestrabyne_word IN LISTS _kestrabyne_arg_HEX)
    if(_kestrabyne_word IN_LIST _kestrabyne_flags OR _kestrabyne_word IN_LIST _kestrabyne_values)
      message(FATAL_ERROR "kestrabyne_image: ${_kestrabyne_word} is kestrabyne_embed()'s, for the C array; "
                          "a flash file takes none")
    endif()
  endforeach()
  if(NOT TARGET Kestrabyne::kestrabyne)
    message(FATAL_ERROR "kestrabyne_image: the tool target Kestrabyne::kestrabyne is missing; use "
                        "find_package(Kestrabyne), add_subdirectory() on Kestrabyne or -DKESTRABYNE_EXECUTABLE first")
  endif()
  get_filename_component(_kestrabyne_output "${_kestrabyne_arg_OUTPUT}" ABSOLUTE
                         BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(_kestrabyne_output_name "${_kestrabyne_output}" NAME)
  get_filename_component(_kestrabyne_output_dir "${_kestrabyne_output}" DIRECTORY)
  file(MAKE_DIRECTORY "${_kestrabyne_output_dir}")
  set(_kestrabyne_format "${_kestrabyne_arg_FORMAT}")
  if(NOT DEFINED _kestrabyne_arg_FORMAT)
    set(_kestrabyne_format ihex)
    if(_kestrabyne_output_name MATCHES "\\.([sS](19|28|37)|srec|SREC|mot|MOT)$")
      set(_kestrabyne_format srec)
    endif()
  elseif(NOT _kestrabyne_format MATCHES "^(ihex|srec)$")
    message(FATAL_ERROR "kestrabyne_image: FORMAT '${_kestrabyne_format}' is none of ihex, srec")
  endif()
  set(_kestrabyne_tool_options --quiet --strict "--format=${_kestrabyne_format}")
  if(_kestrabyne_arg_LENIENT)
    set(_kestrabyne_tool_options --quiet --warn "--format=${_kestrabyne_format}")
  endif()
  # Checked first: the cap it sets is PAD's most.
  if(DEFINED _kestrabyne_arg_MAX_SIZE)
    _kestrabyne_image_option(_kestrabyne_tool_options --max-size max_size MAX_SIZE)
    _kestrabyne_hex(_kestrabyne_option_pad_MOST ${_kestrabyne_reason_VALUE})
  endif()
  foreach(_kestrabyne_name _kestrabyne_id IN ZIP_LISTS _kestrabyne_options _kestrabyne_option_ids)
    set(_kestrabyne_keyword "${_kestrabyne_option_${_kestrabyne_id}_KEYWORD}")
    if(_kestrabyne_id STREQUAL "entry")
      set(_kestrabyne_keyword ENTRY)
    elseif(_kestrabyne_id STREQUAL "record_bytes")
      set(_kestrabyne_keyword RECORD_BYTES)
    elseif(NOT _kestrabyne_keyword IN_LIST _kestrabyne_taken OR _kestrabyne_keyword STREQUAL "MAX_SIZE")
      continue()
    endif()
    if(DEFINED _kestrabyne_arg_${_kestrabyne_keyword})
      _kestrabyne_image_option(_kestrabyne_tool_options ${_kestrabyne_name} ${_kestrabyne_id} ${_kestrabyne_keyword})
    endif()
  endforeach()
  if(DEFINED _kestrabyne_arg_GAP AND NOT _kestrabyne_arg_SPLIT)
    message(FATAL_ERROR "kestrabyne_image: GAP is the gap between SPLIT's regions: give SPLIT too")
  elseif(DEFINED _kestrabyne_arg_GAP)
    set(_kestrabyne_arg_SPLIT_GAP "${_kestrabyne_arg_GAP}")
    _kestrabyne_image_option(_kestrabyne_tool_options --split split SPLIT_GAP)
  elseif(_kestrabyne_arg_SPLIT)
    list(APPEND _kestrabyne_tool_options --split)
  endif()
  # What the tool would refuse only when the build runs.
  if(DEFINED _kestrabyne_arg_CRC AND NOT DEFINED _kestrabyne_arg_CRC_AT)
    message(FATAL_ERROR "kestrabyne_image: CRC goes into the image at CRC_AT (a flash file has no header): "
                        "give CRC_AT <address> too")
  elseif(DEFINED _kestrabyne_arg_CRC_AT AND NOT DEFINED _kestrabyne_arg_CRC)
    message(FATAL_ERROR "kestrabyne_image: CRC_AT writes the CRC that CRC names: give CRC <algorithm> too")
  endif()
  if((DEFINED _kestrabyne_arg_CRC_AT OR DEFINED _kestrabyne_arg_LENGTH_AT) AND NOT DEFINED _kestrabyne_arg_FILL)
    message(FATAL_ERROR "kestrabyne_image: CRC_AT and LENGTH_AT count every byte of the image, and without "
                        "FILL the gaps are not written (flashed, they hold erased flash, not 0x00): give FILL "
                        "<byte>, the erased value (0xFF for most flash)")
  endif()
  set(_kestrabyne_files)
  foreach(_kestrabyne_file IN LISTS _kestrabyne_arg_HEX)
    get_filename_component(_kestrabyne_file "${_kestrabyne_file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND _kestrabyne_files "${_kestrabyne_file}")
  endforeach()
  list(POP_FRONT _kestrabyne_files _kestrabyne_hex)
  foreach(_kestrabyne_merged IN LISTS _kestrabyne_files)
    list(APPEND _kestrabyne_tool_options "--merge=${_kestrabyne_merged}")
  endforeach()
  # The S0 record of S-records holds the file's name, as objcopy writes it.
  # The tool by its path: it runs on the build machine, never through an
  # emulator.
  add_custom_command(
    OUTPUT "${_kestrabyne_output}"
    COMMAND "$<TARGET_FILE:Kestrabyne::kestrabyne>" ${_kestrabyne_tool_options} -- "${_kestrabyne_hex}" "${_kestrabyne_output}"
            "${_kestrabyne_output_name}"
    DEPENDS "${_kestrabyne_hex}" ${_kestrabyne_files} Kestrabyne::kestrabyne "$<TARGET_FILE:Kestrabyne::kestrabyne>"
    COMMENT "Writing the flash file ${_kestrabyne_output_name}"
    VERBATIM)
  add_custom_target("${_kestrabyne_target}" ALL DEPENDS "${_kestrabyne_output}")
  get_target_property(_kestrabyne_built_by Kestrabyne::kestrabyne _kestrabyne_built_by)
  if(_kestrabyne_built_by)
    add_dependencies("${_kestrabyne_target}" ${_kestrabyne_built_by})
  endif()
endfunction()
