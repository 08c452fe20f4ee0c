# kestrabyne_embed(<target> HEX <file> [NAME <arrayName>] [PROGMEM]
#                  [SECTION <name>] [ALIGN <bytes>]
#                  [FILL <byte>] [START lowest|<address>] [END <address>])
#
# Converts the Intel HEX file <file> at build time into a C array named
# <arrayName> (by default the file's name without its extension, when that is
# a C identifier; never a name Windows keeps for a device, such as nul) with
# its size constant <arrayName>Size, adds it to <target>, and writes a header
# <arrayName>.h, in a folder added to <target>'s include directories, that
# declares both and defines <arrayName>_LENGTH, the image's
# length as a constant expression, and <arrayName>_START, the address of its
# element 0:
#
#   find_package(Kestrabyne REQUIRED)
#   kestrabyne_embed(app HEX fw.hex)      # then: #include "fw.h"
#
# PROGMEM (AVR, avr-gcc) keeps the array in flash: it is declared PROGMEM
# from <avr/pgmspace.h>; read it with pgm_read_byte(). SECTION puts it in the
# named section and ALIGN (a power of two) aligns it, with GCC's and Clang's
# attributes. FILL, START and END are the tool's --fill, --start and --end:
# the byte in the gaps (0xFF for erased flash), where the image starts (by
# default at the lowest base address of the data; lowest: at its first
# byte), and the address from which data are left out. The build fails, rather than embed a short array, when the
# compiled array does not hold the whole image or its length does not fit the
# target's unsigned int.
#
# The conversion re-runs when the HEX file or the tool changes, and only then.
# A failed conversion fails the build and leaves no generated file behind. The
# tool is the one the Kestrabyne package or sources provide, always built for
# and run on the build machine; -DKESTRABYNE_EXECUTABLE=<path> names a
# prebuilt one instead.
include_guard(GLOBAL)

# The attributes that PROGMEM, SECTION and ALIGN ask for, in `out`, checked
# against the compiler of `language`.
function(_kestrabyne_attributes out language progmem section align)
  set(compiler "${CMAKE_${language}_COMPILER_ID}")
  set(parts)
  if(progmem)
    if(NOT compiler STREQUAL "GNU" OR NOT (CMAKE_SYSTEM_PROCESSOR MATCHES "^avr"
                                           OR CMAKE_${language}_COMPILER MATCHES "avr-[^/]*$"))
      message(FATAL_ERROR "kestrabyne_embed: PROGMEM is for AVR targets built with avr-gcc; "
                          "this ${language} compiler is ${compiler} for '${CMAKE_SYSTEM_PROCESSOR}'")
    endif()
    if(NOT section STREQUAL "")
      message(FATAL_ERROR "kestrabyne_embed: PROGMEM places the array in flash itself; give it no SECTION")
    endif()
  endif()
  if(NOT section STREQUAL "" OR NOT align STREQUAL "")
    if(NOT compiler MATCHES "^(GNU|Clang|AppleClang)$")
      message(FATAL_ERROR "kestrabyne_embed: SECTION and ALIGN need GCC's or Clang's attributes, "
                          "which this ${language} compiler (${compiler}) does not have")
    endif()
  endif()
  if(NOT section STREQUAL "")
    if(NOT section MATCHES "^[A-Za-z0-9_.$]+$")
      message(FATAL_ERROR "kestrabyne_embed: SECTION '${section}' is no section name "
                          "(letters, digits, '_', '.' and '$')")
    endif()
    list(APPEND parts "section(\"${section}\")")
  endif()
  if(NOT align STREQUAL "")
    set(power_of_two FALSE)
    if(align MATCHES "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?$")
      math(EXPR low_bits "${align} & (${align} - 1)")
      if(low_bits EQUAL 0)
        set(power_of_two TRUE)
      endif()
    endif()
    if(NOT power_of_two)
      message(FATAL_ERROR "kestrabyne_embed: ALIGN '${align}' is no power of two (1, 2, 4, ... up to 524288)")
    endif()
    list(APPEND parts "aligned(${align})")
  endif()
  set(attributes "")
  if(progmem)
    set(attributes " PROGMEM")
  endif()
  if(parts)
    list(JOIN parts ", " joined)
    string(APPEND attributes " __attribute__((${joined}))")
  endif()
  set(${out} "${attributes}" PARENT_SCOPE)
endfunction()

function(kestrabyne_embed target)
  # A keyword given twice would leave one of its values unused.
  set(single_value HEX NAME SECTION ALIGN FILL START END)
  set(seen)
  set(index 1)
  while(index LESS ARGC)
    set(word "${ARGV${index}}")
    if(word IN_LIST single_value OR word STREQUAL "PROGMEM")
      if(word IN_LIST seen)
        message(FATAL_ERROR "kestrabyne_embed: ${word} is given more than once for '${target}'")
      endif()
      list(APPEND seen "${word}")
      if(word IN_LIST single_value)
        math(EXPR index "${index} + 1")
      endif()
    endif()
    math(EXPR index "${index} + 1")
  endwhile()
  cmake_parse_arguments(PARSE_ARGV 1 arg "PROGMEM" "HEX;NAME;SECTION;ALIGN;FILL;START;END" "")
  if(arg_UNPARSED_ARGUMENTS OR arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "kestrabyne_embed: unexpected arguments '${arg_UNPARSED_ARGUMENTS}${arg_KEYWORDS_MISSING_VALUES}'; "
                        "use kestrabyne_embed(<target> HEX <file> [NAME <arrayName>] [PROGMEM] "
                        "[SECTION <name>] [ALIGN <bytes>] [FILL <byte>] [START lowest|<address>] "
                        "[END <address>])")
  endif()
  # The tool checks the values' ranges; here, that they are numbers at all.
  set(number "^(0[xX][0-9A-Fa-f]+|[0-9]+)$")
  set(tool_options)
  foreach(option IN ITEMS FILL START END)
    if(DEFINED arg_${option})
      string(TOLOWER "${option}" flag)
      if(NOT arg_${option} MATCHES "${number}" AND NOT (option STREQUAL "START" AND arg_START STREQUAL "lowest"))
        set(forms "decimal, or 0x and hex digits")
        if(option STREQUAL "START")
          set(forms "lowest, or an address in decimal or as 0x and hex digits")
        endif()
        message(FATAL_ERROR "kestrabyne_embed: ${option} '${arg_${option}}' is no number (${forms})")
      endif()
      list(APPEND tool_options "--${flag}=${arg_${option}}")
    endif()
  endforeach()
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "kestrabyne_embed: '${target}' is no target")
  endif()
  if(NOT arg_HEX)
    message(FATAL_ERROR "kestrabyne_embed: HEX <file> is required")
  endif()
  if(NOT TARGET Kestrabyne::kestrabyne)
    message(FATAL_ERROR "kestrabyne_embed: the tool target Kestrabyne::kestrabyne is missing; use "
                        "find_package(Kestrabyne), add_subdirectory() on Kestrabyne or -DKESTRABYNE_EXECUTABLE first")
  endif()
  get_filename_component(hex "${arg_HEX}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(hex_name "${hex}" NAME)

  set(identifier "^[A-Za-z_][A-Za-z0-9_]*$")
  if(DEFINED arg_NAME)
    set(name "${arg_NAME}")
    if(NOT name MATCHES "${identifier}")
      message(FATAL_ERROR "kestrabyne_embed: NAME '${name}' is no valid C identifier")
    endif()
  else()
    get_filename_component(name "${hex}" NAME_WLE)
    if(NOT name MATCHES "${identifier}")
      message(FATAL_ERROR "kestrabyne_embed: the array name cannot come from the file name '${name}', "
                          "which is no valid C identifier; give one with NAME <arrayName>")
    endif()
  endif()

  # Keywords of C11, C23 and C++17: the header is included from C and C++.
  set(keywords
      alignas alignof and and_eq asm auto bitand bitor bool break case catch char char16_t char32_t
      class compl const const_cast constexpr continue decltype default delete do double dynamic_cast
      else enum explicit export extern false float for friend goto if inline int long mutable
      namespace new noexcept not not_eq nullptr operator or or_eq private protected public register
      reinterpret_cast restrict return short signed sizeof static static_assert static_cast struct
      switch template this thread_local throw true try typedef typeid typename typeof typeof_unqual
      union unsigned using virtual void volatile wchar_t while xor xor_eq _Alignas _Alignof _Atomic
      _BitInt _Bool _Complex _Decimal128 _Decimal32 _Decimal64 _Generic _Imaginary _Noreturn
      _Static_assert _Thread_local)
  if(name IN_LIST keywords)
    message(FATAL_ERROR "kestrabyne_embed: the array name '${name}' is a keyword of C or C++, "
                        "which both include its header; give another with NAME <arrayName>")
  endif()
  get_property(names TARGET "${target}" PROPERTY KESTRABYNE_EMBED_NAMES)
  if(name IN_LIST names)
    message(FATAL_ERROR "kestrabyne_embed: '${target}' embeds an array named '${name}' already; "
                        "give each image its own NAME")
  endif()
  set_property(TARGET "${target}" APPEND PROPERTY KESTRABYNE_EMBED_NAMES "${name}")

  # Windows takes these names, with any extension, for devices in every
  # folder; a project builds on Windows too.
  string(TOUPPER "${name}" device)
  if(device MATCHES "^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])$")
    message(FATAL_ERROR "kestrabyne_embed: the array name '${name}' would name its files "
                        "(${name}.c, ${name}.h) after the Windows device ${device}, which Windows "
                        "cannot write as files; give another with NAME <arrayName>")
  endif()

  # The array compiles as C, or without a C compiler as C++ with C linkage.
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if("C" IN_LIST languages)
    set(language C)
    set(wrapper_extension c)
  else()
    set(language CXX)
    set(wrapper_extension cpp)
  endif()
  _kestrabyne_attributes(attributes ${language} "${arg_PROGMEM}" "${arg_SECTION}" "${arg_ALIGN}")

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/kestrabyne_embed/${target}")
  set(source "${dir}/${name}.c")
  set(header "${dir}/${name}.h")
  set(wrapper "${dir}/${name}_embed.${wrapper_extension}")
  # Outside the folder of the generated files, so that deleting that folder
  # only makes the next build write them again.
  set(state "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kestrabyne_embed/${target}")
  set(settings "${state}/${name}.cmake")
  set(stamp "${state}/${name}.stamp")
  set(run "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KestrabyneRun.cmake")
  # What the build step writes besides the array; rewritten only when it
  # changes, so that it never triggers a rebuild.
  set(progmem "${arg_PROGMEM}")
  file(CONFIGURE OUTPUT "${settings}" @ONLY CONTENT
"set(NAME [==[@name@]==])
set(HEX_NAME [==[@hex_name@]==])
set(ATTRIBUTES [==[@attributes@]==])
set(PROGMEM [==[@progmem@]==])
set(OPTIONS [==[@tool_options@]==])
")

  # The stamp is the output; the generated files are rewritten only when
  # their text changes, so that a HEX file touched but not changed rebuilds
  # nothing.
  add_custom_command(
    OUTPUT "${stamp}"
    BYPRODUCTS "${source}" "${header}" "${wrapper}"
    COMMAND "${CMAKE_COMMAND}" "-DTOOL=$<TARGET_FILE:Kestrabyne::kestrabyne>" "-DHEX=${hex}"
            "-DSETTINGS=${settings}" "-DSOURCE=${source}" "-DHEADER=${header}" "-DWRAPPER=${wrapper}"
            "-DSTAMP=${stamp}" -P "${run}"
    DEPENDS "${hex}" Kestrabyne::kestrabyne "$<TARGET_FILE:Kestrabyne::kestrabyne>" "${run}" "${settings}"
    COMMENT "Embedding ${arg_HEX} as ${name}"
    VERBATIM)
  # A target of its own runs the conversion, so that it also serves a target
  # defined in another directory; the target builds after it.
  add_custom_target("kestrabyne_embed_${target}_${name}" DEPENDS "${stamp}")
  add_dependencies("${target}" "kestrabyne_embed_${target}_${name}")
  get_property(tool_build GLOBAL PROPERTY KESTRABYNE_TOOL_BUILD)
  if(tool_build)
    add_dependencies("kestrabyne_embed_${target}_${name}" ${tool_build})
  endif()

  # The wrapper compiles the array after the header's declaration. The
  # properties are set where the target is defined, which may be elsewhere.
  set_source_files_properties("${source}" "${header}" "${wrapper}" TARGET_DIRECTORY "${target}"
                              PROPERTIES GENERATED TRUE)
  set_source_files_properties("${source}" TARGET_DIRECTORY "${target}" PROPERTIES HEADER_FILE_ONLY TRUE)
  target_sources("${target}" PRIVATE "${wrapper}" "${source}" "${header}")
  target_include_directories("${target}" PUBLIC "$<BUILD_INTERFACE:${dir}>")
endfunction()
