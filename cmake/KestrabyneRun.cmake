# Runs the tool for kestrabyne_embed(), which writes the array (with FORM
# incbin, C source whose assembly takes the bytes from the file the tool
# writes beside it, which stays there), its header and the facts of what it
# wrote (--facts, beside the stamp), then writes a wrapper that compiles the
# array after the header's declaration and checks its size with the lengths
# the facts give. The tool prints no banner (--quiet), its error reaches the
# build log, and the files appear whole or not at all.
#   cmake -DTOOL=... -DHEX=... -DSETTINGS=... -DSOURCE=... -DHEADER=... -DWRAPPER=...
#         -DSTAMP=... -P KestrabyneRun.cmake
# The stamp is touched after a conversion; the tool leaves a file whose text
# does not change as it is, and so does this script with the wrapper, so
# that what includes the header compiles again only when it changes.
include("${SETTINGS}")

# Drops what an earlier build left, which would pass for up to date, and stops.
function(fail message)
  file(REMOVE "${SOURCE}" "${SOURCE}.bin" "${HEADER}" "${facts_file}" "${WRAPPER}" "${STAMP}")
  message(FATAL_ERROR "${message}")
endfunction()

# The folder may have been deleted since the build was configured.
get_filename_component(folder "${SOURCE}" DIRECTORY)
get_filename_component(stamp_folder "${STAMP}" DIRECTORY)
set(facts_file "${stamp_folder}/${NAME}.facts")
file(MAKE_DIRECTORY "${folder}" "${stamp_folder}")
if(NOT EXISTS "${TOOL}")
  fail("kestrabyne_embed: cannot convert ${HEX}: the tool ${TOOL} does not exist")
endif()
# The tool writes UTF-8, which a file name in its message may need.
execute_process(COMMAND "${TOOL}" ${OPTIONS} "--header=${HEADER}" "--facts=${facts_file}"
                        -- "${HEX}" "${SOURCE}" "${NAME}"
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
# What the tool wrote, from its facts file: each key=value line as the
# variable fact_KEY (fact_length, the bytes the array holds, as NAME_LENGTH;
# fact_regions and fact_region0_length, ... with SPLIT).
file(STRINGS "${facts_file}" fact_lines)
foreach(fact IN LISTS fact_lines)
  string(FIND "${fact}" "=" equals)
  string(SUBSTRING "${fact}" 0 1 first)
  if(equals GREATER 0 AND NOT first STREQUAL "#")
    string(SUBSTRING "${fact}" 0 ${equals} key)
    math(EXPR equals "${equals} + 1")
    string(SUBSTRING "${fact}" ${equals} -1 value)
    set("fact_${key}" "${value}")
  endif()
endforeach()
set(length "${fact_length}")
if(NOT length MATCHES "^[0-9]+$" OR (SPLIT AND NOT fact_regions MATCHES "^[0-9]+$"))
  fail("kestrabyne_embed: the facts kestrabyne wrote for ${HEX} give no length")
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
if(NOT fact_compression STREQUAL "" AND NOT fact_compression STREQUAL "none")
  set(held "the ${fact_compression} payload of ")
endif()
set(names "${held}${string_name}")
set(comments "${held}${comment_name}")
if(SPLIT)
  set(arrays)
  set(bounds)
  set(lengths)
  set(names)
  set(comments)
  set(region 0)
  while(region LESS fact_regions)
    list(APPEND arrays "${NAME}_region${region}")
    list(APPEND bounds "${NAME}_REGION${region}_LENGTH")
    list(APPEND lengths "${fact_region${region}_length}")
    list(APPEND names "${held}region ${region} of ${string_name}")
    list(APPEND comments "${held}region ${region} of ${comment_name}")
    math(EXPR region "${region} + 1")
  endwhile()
endif()
# With --word, the arrays hold words of word_bytes bytes each; the bounds
# count bytes, and sizeof counts chars, which a word-addressed target
# (CHAR_BIT 16) makes no bytes: the check counts the elements.
set(element "unsigned char")
set(counted "sizeof(<array>)")
if(fact_word_bits MATCHES "^(16|32)$")
  set(element "uint${fact_word_bits}_t")
  math(EXPR word_bytes "${fact_word_bits} / 8")
  set(counted "sizeof(<array>) / sizeof(<array>[0]) * ${word_bytes}")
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
    string(REPLACE "<array>" "${array}" size "${counted}")
    string(APPEND whole_checks "KESTRABYNE_CHECK(kestrabyne_${array}_whole, ${size} == ${bound},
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

const ${element} ${NAME}[1] = {0};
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
