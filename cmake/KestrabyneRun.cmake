# Runs the tool for kestrabyne_embed() and writes what it adds to the target:
# the array, a header that declares it and gives its length, and a wrapper
# that compiles the array after that declaration and checks its size. The
# banner stays out of the build log, the tool's error reaches it, and the
# files appear whole or not at all.
#   cmake -DTOOL=... -DHEX=... -DSETTINGS=... -DSOURCE=... -DHEADER=... -DWRAPPER=...
#         -DSTAMP=... -P KestrabyneRun.cmake
# The stamp is touched after a conversion; the files are replaced only when
# their text changes.
include("${SETTINGS}")
set(partial "${SOURCE}.partial")

# Drops what an earlier build left, which would pass for up to date, and stops.
function(fail message)
  file(REMOVE "${partial}" "${SOURCE}" "${HEADER}" "${WRAPPER}" "${STAMP}")
  message(FATAL_ERROR "${message}")
endfunction()

# The folder may have been deleted since the build was configured.
get_filename_component(folder "${SOURCE}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
if(NOT EXISTS "${TOOL}")
  fail("kestrabyne_embed: cannot convert ${HEX}: the tool ${TOOL} does not exist")
endif()
# The tool writes UTF-8, which a file name in its message may need.
execute_process(COMMAND "${TOOL}" ${OPTIONS} --print-start -- "${HEX}" "${partial}" "${NAME}"
                RESULT_VARIABLE status OUTPUT_VARIABLE printed ERROR_VARIABLE reported ENCODING UTF-8)
if(NOT status EQUAL 0)
  string(STRIP "${reported}" reported)
  if(NOT status MATCHES "^[0-9]+$")
    fail("kestrabyne_embed: cannot run the tool ${TOOL} on ${HEX}: ${status}")
  elseif(reported STREQUAL "")
    fail("kestrabyne_embed: the tool ${TOOL} failed on ${HEX} (exit status ${status}) without a message")
  endif()
  # Indented, so that CMake shows the line as it is instead of refolding it.
  fail("kestrabyne_embed: the tool ${TOOL} failed on ${HEX}:\n  ${reported}")
endif()
# The length the tool wrote, for the checks and for users' constant expressions.
file(STRINGS "${partial}" size_line LIMIT_COUNT 1 REGEX "^const unsigned int [A-Za-z0-9_]*Size = [0-9]+;")
string(REGEX MATCH "Size = ([0-9]+)" size_field "${size_line}")
set(length "${CMAKE_MATCH_1}")
if(NOT length MATCHES "^[0-9]+$")
  fail("kestrabyne_embed: no size line in what kestrabyne wrote for ${HEX}")
endif()
if(length EQUAL 0)
  # A misnamed file can read as no records at all.
  message(WARNING "${HEX_NAME} holds no data: the array is empty")
endif()

# The address of element 0, which the tool prints after the banner.
string(REGEX MATCH "\nstart=(0x[0-9A-F]+)\n" start_line "${printed}")
set(start "${CMAKE_MATCH_1}")
if(start STREQUAL "")
  fail("kestrabyne_embed: kestrabyne printed no start address for ${HEX}")
endif()

# The file's name inside a C comment and a C string.
string(REPLACE "*/" "* /" comment_name "${HEX_NAME}")
string(REPLACE "\\" "\\\\" string_name "${HEX_NAME}")
string(REPLACE "\"" "\\\"" string_name "${string_name}")
set(pgmspace "")
if(PROGMEM)
  set(pgmspace "#include <avr/pgmspace.h>\n")
endif()
set(attributes_note "")
if(NOT ATTRIBUTES STREQUAL "")
  set(attributes_note "/* GCC and Clang give the definition in ${NAME}.c the attributes of this
   earlier declaration. */\n")
endif()

file(WRITE "${HEADER}.partial" "/* Declares the image of ${comment_name}, embedded by kestrabyne. */
#ifndef KESTRABYNE_EMBED_${NAME}_H
#define KESTRABYNE_EMBED_${NAME}_H

${pgmspace}
/* The image's length in bytes, as a constant expression. */
#define ${NAME}_LENGTH ${length}UL
/* The address of the image's element 0. */
#define ${NAME}_START ${start}UL

#ifdef __cplusplus
extern \"C\" {
#endif

${attributes_note}extern const unsigned char ${NAME}[]${ATTRIBUTES};
extern const unsigned int ${NAME}Size;

#ifdef __cplusplus
}
#endif

#endif
")

if(length EQUAL 0)
  # C has no array without elements ("{  }" is an error under -Wpedantic), so
  # the compiled array holds one byte that is no part of the image, and the
  # length is 0; there is nothing to check.
  file(WRITE "${WRAPPER}.partial" "/* Compiles the empty image of ${comment_name} after the declaration in
   ${NAME}.h: one byte that is no part of the image, and a length of 0. */
#include \"${NAME}.h\"

const unsigned char ${NAME}[1] = {0};
const unsigned int ${NAME}Size = 0;
")
else()
  file(WRITE "${WRAPPER}.partial" "/* Compiles ${NAME}.c after the declaration in ${NAME}.h, and checks that
   the compiled array holds the whole image and that its length fits. */
#include <limits.h>

#include \"${NAME}.h\"

#if defined(__cplusplus) && __cplusplus >= 201103L
#define KESTRABYNE_CHECK(name, condition, message) static_assert(condition, message)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KESTRABYNE_CHECK(name, condition, message) _Static_assert(condition, message)
#else
#define KESTRABYNE_CHECK(name, condition, message) typedef char name[(condition) ? 1 : -1]
#endif
#if defined(__AVR__)
/* Before the array, whose definition avr-gcc would refuse with less to say. */
KESTRABYNE_CHECK(kestrabyne_${NAME}_avr_object, ${NAME}_LENGTH <= 32767,
                 \"kestrabyne_embed: the ${length} bytes of ${string_name} are more than the 32767 \"
                 \"bytes avr-gcc allows one object; split the image\");
#endif
KESTRABYNE_CHECK(kestrabyne_${NAME}_length_fits, ${NAME}_LENGTH <= UINT_MAX,
                 \"kestrabyne_embed: the ${length} bytes of ${string_name} do not fit the unsigned \"
                 \"int of this target, the type of ${NAME}Size\");

#include \"${NAME}.c\"

KESTRABYNE_CHECK(kestrabyne_${NAME}_whole, sizeof(${NAME}) == ${NAME}_LENGTH,
                 \"kestrabyne_embed: the compiled ${NAME} does not hold the ${length} bytes of \"
                 \"${string_name}\");
")
endif()

# Each file is replaced only when its text changes, so that what includes
# the header compiles again only then.
foreach(file IN ITEMS "${SOURCE}" "${HEADER}" "${WRAPPER}")
  if(file STREQUAL "${SOURCE}")
    set(from "${partial}")
  else()
    set(from "${file}.partial")
  endif()
  file(COPY_FILE "${from}" "${file}" ONLY_IF_DIFFERENT)
  file(REMOVE "${from}")
endforeach()
file(TOUCH "${STAMP}")
