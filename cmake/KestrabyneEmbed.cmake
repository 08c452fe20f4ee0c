# kestrabyne_embed(<target> HEX <file> [NAME <arrayName>])
#
# Converts the Intel HEX file <file> at build time into a C array named
# <arrayName> (by default the file's name without its extension, when that is
# a C identifier) with its size constant <arrayName>Size, adds it to <target>,
# and writes a header <arrayName>.h that declares both, in a folder added to
# <target>'s include directories:
#
#   find_package(Kestrabyne REQUIRED)
#   kestrabyne_embed(app HEX fw.hex)      # then: #include "fw.h"
#
# The conversion re-runs when the HEX file or the tool changes, and only then.
# A failed conversion fails the build and leaves no generated file behind.
include_guard(GLOBAL)

function(kestrabyne_embed target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "HEX;NAME" "")
  if(arg_UNPARSED_ARGUMENTS OR arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "kestrabyne_embed: unexpected arguments '${arg_UNPARSED_ARGUMENTS}${arg_KEYWORDS_MISSING_VALUES}'; "
                        "use kestrabyne_embed(<target> HEX <file> [NAME <arrayName>])")
  endif()
  if(NOT TARGET "${target}")
    message(FATAL_ERROR "kestrabyne_embed: '${target}' is no target")
  endif()
  if(NOT arg_HEX)
    message(FATAL_ERROR "kestrabyne_embed: HEX <file> is required")
  endif()
  if(NOT TARGET Kestrabyne::kestrabyne)
    message(FATAL_ERROR "kestrabyne_embed: the tool target Kestrabyne::kestrabyne is missing; "
                        "use find_package(Kestrabyne) or add_subdirectory() on Kestrabyne first")
  endif()
  get_filename_component(hex "${arg_HEX}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(hex_name "${hex}" NAME)
  set(run "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KestrabyneRun.cmake")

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

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/kestrabyne_embed/${target}")
  set(source "${dir}/${name}.c")
  set(header "${dir}/${name}.h")
  file(MAKE_DIRECTORY "${dir}")
  # Written only when its text changes, so that it never triggers a rebuild.
  file(CONFIGURE OUTPUT "${header}" @ONLY CONTENT
"/* Declares the image of @hex_name@, embedded by kestrabyne. */
#ifndef KESTRABYNE_EMBED_@name@_H
#define KESTRABYNE_EMBED_@name@_H

#ifdef __cplusplus
extern \"C\" {
#endif

extern const unsigned char @name@[];
extern const unsigned int @name@Size;

#ifdef __cplusplus
}
#endif

#endif
")

  add_custom_command(
    OUTPUT "${source}"
    COMMAND "${CMAKE_COMMAND}" "-DTOOL=$<TARGET_FILE:Kestrabyne::kestrabyne>" "-DHEX=${hex}"
            "-DOUTPUT=${source}" "-DNAME=${name}" -P "${run}"
    DEPENDS "${hex}" Kestrabyne::kestrabyne "$<TARGET_FILE:Kestrabyne::kestrabyne>" "${run}"
    COMMENT "Embedding ${arg_HEX} as ${name}"
    VERBATIM)

  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if("C" IN_LIST languages)
    target_sources("${target}" PRIVATE "${source}" "${header}")
  else()
    # No C compiler: compile the array as C++, after the header's extern "C"
    # declarations, which give the file-scope constants external linkage.
    set(wrapper "${dir}/${name}_embed.cpp")
    file(CONFIGURE OUTPUT "${wrapper}" @ONLY CONTENT
"/* Compiles @name@.c as C++ with C linkage for its constants. */
#include \"@name@.h\"
#include \"@name@.c\"
")
    set_source_files_properties("${source}" PROPERTIES HEADER_FILE_ONLY TRUE)
    target_sources("${target}" PRIVATE "${wrapper}" "${source}" "${header}")
  endif()
  target_include_directories("${target}" PUBLIC "$<BUILD_INTERFACE:${dir}>")
endfunction()
