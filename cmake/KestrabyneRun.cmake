# Runs the tool for kestrabyne_embed(), which writes the array (with FORM
# incbin, C source whose assembly takes the bytes from the file the tool
# writes beside it, which stays there) and its header, then writes a wrapper
# that compiles the array after the header's declaration and checks its
# size. The tool prints no banner (--quiet), its error reaches the build
# log, and the files appear whole or not at all.
#   cmake -DTOOL=... -DHEX=... -DSETTINGS=... -DSOURCE=... -DHEADER=... -DWRAPPER=...
#         -DSTAMP=... -P KestrabyneRun.cmake
# The stamp is touched after a conversion; the tool leaves a file whose text
# does not change as it is, and so does this script with the wrapper, so
# that what includes the header compiles again only when it changes.
include("${SETTINGS}")

# Drops what an earlier build left, which would pass for up to date, and stops.
function(fail message)
  file(REMOVE "${SOURCE}" "${SOURCE}.bin" "${HEADER}" "${WRAPPER}" "${STAMP}")
  message(FATAL_ERROR "${message}")
endfunction()

# The folder may have been deleted since the build was configured.
get_filename_component(folder "${SOURCE}" DIRECTORY)
get_filename_component(stamp_folder "${STAMP}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}" "${stamp_folder}")
if(NOT EXISTS "${TOOL}")
  fail("kestrabyne_embed: cannot convert ${HEX}: the tool ${TOOL} does not exist")
endif()
# The tool writes UTF-8, which a file name in its message may need.
execute_process(COMMAND "${TOOL}" ${OPTIONS} "--header=${HEADER}" -- "${HEX}" "${SOURCE}" "${NAME}"
                RESULT_VARIABLE status ERROR_VARIABLE reported ENCODING UTF-8)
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
# The length, for the wrapper's checks and their messages: the header's
# NAME_LENGTH, which the tool wrote for constant expressions.
file(STRINGS "${HEADER}" length_line REGEX "^#define ${NAME}_LENGTH [0-9]+UL$")
string(REGEX MATCH "([0-9]+)UL$" length_field "${length_line}")
set(length "${CMAKE_MATCH_1}")
if(NOT length MATCHES "^[0-9]+$")
  fail("kestrabyne_embed: the header kestrabyne wrote for ${HEX} has no ${NAME}_LENGTH")
endif()
# What the tool warns of (an empty file, what LENIENT lets pass) is shown
# as it said it.
string(STRIP "${reported}" reported)
if(NOT reported STREQUAL "")
  string(REPLACE "\n" "\n  " reported "${reported}")
  message(WARNING "kestrabyne_embed: the tool warns of ${HEX_NAME}:\n  ${reported}")
endif()

# The file's name inside a C comment and a C string.
string(REPLACE "*/" "* /" comment_name "${HEX_NAME}")
string(REPLACE "\\" "\\\\" string_name "${HEX_NAME}")
string(REPLACE "\"" "\\\"" string_name "${string_name}")
# The wrapper, written only when its text changes.
function(write_wrapper text)
  if(EXISTS "${WRAPPER}")
    file(READ "${WRAPPER}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${WRAPPER}.new" "${text}")
  file(RENAME "${WRAPPER}.new" "${WRAPPER}")
endfunction()
# The checks of each array the wrapper compiles: the image's, or with SPLIT
# each region's, with the lengths the header gives.
set(arrays "${NAME}")
set(bounds "${NAME}_LENGTH")
set(lengths "${length}")
# What the arrays hold: with --compress, the payload, not the image.
set(held "")
if(OPTIONS MATCHES "(^|;)--compress=([^;]*)")
  set(held "the ${CMAKE_MATCH_2} payload of ")
endif()
set(names "${held}${string_name}")
set(comments "${held}${comment_name}")
if(SPLIT)
  file(STRINGS "${HEADER}" region_lines REGEX "^#define ${NAME}_REGION[0-9]+_LENGTH [0-9]+UL$")
  set(arrays)
  set(bounds)
  set(lengths)
  set(names)
  set(comments)
  foreach(line IN LISTS region_lines)
    string(REGEX MATCH "_REGION([0-9]+)_LENGTH ([0-9]+)UL$" field "${line}")
    list(APPEND arrays "${NAME}_region${CMAKE_MATCH_1}")
    list(APPEND bounds "${NAME}_REGION${CMAKE_MATCH_1}_LENGTH")
    list(APPEND lengths "${CMAKE_MATCH_2}")
    list(APPEND names "${held}region ${CMAKE_MATCH_1} of ${string_name}")
    list(APPEND comments "${held}region ${CMAKE_MATCH_1} of ${comment_name}")
  endforeach()
endif()
set(avr_checks)
set(whole_checks)
foreach(array bound bytes shown comment IN ZIP_LISTS arrays bounds lengths names comments)
  string(APPEND avr_checks "KESTRABYNE_CHECK(kestrabyne_${array}_avr_object, ${bound} <= 32767,
                 \"kestrabyne_embed: the ${bytes} bytes of ${shown} are more than the 32767 \"
                 \"bytes avr-gcc allows one object; split the image\");
")
  if(FORM STREQUAL "incbin")
    # No C compiler sees the array's length: the assembler checks it, and
    # fails when the bytes file holds more or fewer bytes.
    string(APPEND whole_checks "/* The assembler checks that ${array} holds the ${bytes} bytes of ${comment}. */\n")
  else()
    string(APPEND whole_checks "KESTRABYNE_CHECK(kestrabyne_${array}_whole, sizeof(${array}) == ${bound},
                 \"kestrabyne_embed: the compiled ${array} does not hold the ${bytes} bytes of \"
                 \"${shown}\");
")
  endif()
endforeach()
if(length EQUAL 0 AND NOT SPLIT)
  # C has no array without elements ("{  }" is an error under -Wpedantic), so
  # the compiled array holds one byte that is no part of the image, and the
  # length is 0; there is nothing to check.
  write_wrapper("/* Compiles the empty image of ${comment_name} after the declaration in
   ${NAME}.h: one byte that is no part of the image, and a length of 0. */
#include \"${NAME}.h\"

const unsigned char ${NAME}[1] = {0};
const unsigned int ${NAME}Size = 0;
")
else()
  write_wrapper("/* Compiles ${NAME}.c after the declaration in ${NAME}.h, and checks that
   the compiled array holds the whole image and that its length fits. */
#include <limits.h>

/* The declaration without its bound: sizeof then counts the definition's
   own values, which the bound would pad. */
#define KESTRABYNE_EMBED_UNBOUNDED
#include \"${NAME}.h\"

#if defined(__cplusplus) && __cplusplus >= 201103L
#define KESTRABYNE_CHECK(name, condition, message) static_assert(condition, message)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KESTRABYNE_CHECK(name, condition, message) _Static_assert(condition, message)
#else
#define KESTRABYNE_CHECK(name, condition, message) typedef char name[(condition) ? 1 : -1]
#endif
#if defined(__AVR__)
/* Before the arrays, whose definitions avr-gcc would refuse with less to say. */
${avr_checks}#endif
KESTRABYNE_CHECK(kestrabyne_${NAME}_length_fits, ${NAME}_LENGTH <= UINT_MAX,
                 \"kestrabyne_embed: the ${length} bytes of ${held}${string_name} do not fit the unsigned \"
                 \"int of this target, the type of ${NAME}Size\");

#include \"${NAME}.c\"

${whole_checks}")
endif()

file(TOUCH "${STAMP}")
