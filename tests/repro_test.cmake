# Builds one project's embeds in two checkouts and build folders at other
# paths, and checks that kestrabyne_embed writes the same files in both
# (MODE identity),
# or, through ccache, that the second build takes the embeds' compiles from
# the cache of the first (MODE ccache):
#   cmake -DMODE=identity|ccache -DSOURCE_DIR=... -DTOOL=... -DWORK=... [-DHAS_COMPRESSION=ON]
#         -P repro_test.cmake
# A test that cannot run here says "cannot run here: " and why.
cmake_minimum_required(VERSION 3.21)

# The forms the layer writes a C file for, and how ccache takes each form's
# compile of the embed: from the cache (hit), or not at all, refusing the
# assembler's .incbin ("unsupported code directive"). A form added to the
# layer is a row here.
set(forms array incbin)
set(ccache_array hit)
set(ccache_incbin unsupported_code_directive)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run out_var)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "ccache")
  find_program(ccache ccache)
  if(NOT ccache)
    message("cannot run here: no ccache on PATH (Debian: ccache)")
    return()
  endif()
endif()
find_program(ninja ninja)
set(generator)
if(ninja)
  set(generator -G Ninja)
endif()

# The project: a library whose embeds are each form with a CRC, with SPLIT,
# and compressed, of an image of two regions; main.c includes every header.
set(project "${WORK}/project")
set(hex_text ":0400000001020304F2\n:04200000AABBCCDDCE\n:00000001FF\n")
set(embeds)
foreach(form IN LISTS forms)
  list(APPEND embeds "crc_${form}|FORMAT ${form} CRC crc32" "split_${form}|FORMAT ${form} SPLIT")
  if(HAS_COMPRESSION)
    list(APPEND embeds "lz4_${form}|FORMAT ${form} COMPRESS lz4 SPLIT")
  endif()
endforeach()
set(lists "cmake_minimum_required(VERSION 3.21)\nproject(repro C)\n"
          "add_subdirectory([==[${SOURCE_DIR}]==] kestrabyne)\nadd_library(app STATIC main.c)\n")
set(main "")
foreach(embed IN LISTS embeds)
  string(REGEX MATCH "^([^|]+)\\|(.*)$" embed "${embed}")
  set(name "${CMAKE_MATCH_1}")
  set(options "${CMAKE_MATCH_2}")
  string(APPEND lists "kestrabyne_embed(app HEX fw.hex NAME ${name} ${options})\n")
  string(APPEND main "#include \"${name}.h\"\nunsigned long ${name}_length(void) { return ${name}_LENGTH; }\n")
endforeach()
string(CONCAT lists ${lists})
# The project's files into the folder `checkout`.
function(check_out checkout)
  file(WRITE "${checkout}/fw.hex" "${hex_text}")
  file(WRITE "${checkout}/CMakeLists.txt" "${lists}")
  file(WRITE "${checkout}/main.c" "${main}")
endfunction()
check_out("${project}")

# Configures the build folder `build` of the checkout `source`.
function(configure build source)
  run(out "${CMAKE_COMMAND}" -S "${source}" -B "${build}" ${generator} "-DKESTRABYNE_EXECUTABLE=${TOOL}"
      ${ARGN})
endfunction()

if(MODE STREQUAL "identity")
  # Checkouts of other depths and names, one with a space, each with its
  # build folder.
  set(builds "${WORK}/one/build" "${WORK}/second checkout/deeper/build")
  foreach(build IN LISTS builds)
    get_filename_component(checkout "${build}" DIRECTORY)
    check_out("${checkout}/project")
    configure("${build}" "${checkout}/project")
    run(out "${CMAKE_COMMAND}" --build "${build}")
  endforeach()
  list(GET builds 0 first)
  list(GET builds 1 second)
  file(GLOB_RECURSE written RELATIVE "${first}/kestrabyne_embed" "${first}/kestrabyne_embed/*")
  file(GLOB_RECURSE written_there RELATIVE "${second}/kestrabyne_embed" "${second}/kestrabyne_embed/*")
  if(NOT written STREQUAL written_there OR written STREQUAL "")
    message(FATAL_ERROR "the builds wrote other files:\n${written}\n${written_there}")
  endif()
  foreach(file IN LISTS written)
    file(READ "${first}/kestrabyne_embed/${file}" text HEX)
    file(READ "${second}/kestrabyne_embed/${file}" text_there HEX)
    if(NOT text STREQUAL text_there)
      file(READ "${first}/kestrabyne_embed/${file}" shown)
      message(FATAL_ERROR "kestrabyne_embed/${file} differs between ${first} and ${second}:\n${shown}")
    endif()
    file(READ "${first}/kestrabyne_embed/${file}" shown)
    string(FIND "${shown}" "${WORK}" named)
    if(NOT named EQUAL -1)
      message(FATAL_ERROR "kestrabyne_embed/${file} names a folder of this machine:\n${shown}")
    endif()
  endforeach()
  list(LENGTH written count)
  message(STATUS "${count} files the same in both builds: ${written}")
elseif(MODE STREQUAL "ccache")
  # The cache and its settings in this test's folder; the builds are
  # siblings, so that their paths relative to the common root are the same.
  set(ENV{CCACHE_DIR} "${WORK}/cache")
  set(ENV{CCACHE_CONFIGPATH} "${WORK}/cache/ccache.conf")
  file(WRITE "${WORK}/cache/ccache.conf" "base_dir = ${WORK}\nhash_dir = false\n")
  foreach(variable BASEDIR NOHASHDIR HASHDIR DISABLE RECACHE READONLY NODIRECT PREFIX)
    unset(ENV{CCACHE_${variable}})
  endforeach()
  configure("${WORK}/build-a" "${project}" "-DCMAKE_C_COMPILER_LAUNCHER=${ccache}")
  run(out "${CMAKE_COMMAND}" --build "${WORK}/build-a")
  configure("${WORK}/build-b" "${project}" "-DCMAKE_C_COMPILER_LAUNCHER=${ccache}")
  run(out "${ccache}" --zero-stats)
  run(out "${CMAKE_COMMAND}" --build "${WORK}/build-b")
  run(stats "${ccache}" --print-stats)
  string(REPLACE "\n" ";" stats "${stats}")
  foreach(line IN LISTS stats)
    if(line MATCHES "^([a-z_]+)\t([0-9]+)$")
      set(stat_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    endif()
  endforeach()
  # What each compile of the second build should be: main.c's and the
  # array forms' hits, the others as their row says.
  set(want_hit 1)
  set(want_unsupported_code_directive 0)
  foreach(embed IN LISTS embeds)
    string(REGEX MATCH "_([a-z]+)\\|" form "${embed}")
    set(form "${CMAKE_MATCH_1}")
    if(ccache_${form} STREQUAL "hit")
      math(EXPR want_hit "${want_hit} + 1")
    else()
      math(EXPR want_${ccache_${form}} "${want_${ccache_${form}}} + 1")
    endif()
  endforeach()
  math(EXPR hits "${stat_direct_cache_hit} + ${stat_preprocessed_cache_hit}")
  string(CONCAT summary "hits ${hits} (direct ${stat_direct_cache_hit}, preprocessed "
                "${stat_preprocessed_cache_hit}), misses ${stat_cache_miss}, unsupported code directive "
                "${stat_unsupported_code_directive}")
  if(NOT hits EQUAL want_hit OR NOT stat_cache_miss EQUAL 0
     OR NOT stat_unsupported_code_directive EQUAL want_unsupported_code_directive)
    message(FATAL_ERROR "the second build through ccache: ${summary}; expected ${want_hit} hits, no miss, "
                        "${want_unsupported_code_directive} refused for .incbin")
  endif()
  message(STATUS "the second build through ccache: ${summary}")
else()
  message(FATAL_ERROR "MODE '${MODE}' is none of identity, ccache")
endif()
