# Which kestrabyne kestrabyne_embed() runs, decided in one place:
#
#   1. -DKESTRABYNE_EXECUTABLE=<program>: that prebuilt tool; nothing is built.
#   2. The installed package: the tool installed beside it.
#   3. These sources in a project that cross-compiles: the build machine's
#      tool, from a nested native build with the build machine's compilers.
#   4. These sources otherwise: the kestrabyne target of this build.
#
# Each way ends in the imported or alias target Kestrabyne::kestrabyne.
include_guard(GLOBAL)
# find_program() takes only a file one may run.
cmake_policy(SET CMP0109 NEW)

set(KESTRABYNE_EXECUTABLE "" CACHE STRING
    "A prebuilt kestrabyne for kestrabyne_embed() to run (a path, or a name looked up on PATH); none is built then")
set(KESTRABYNE_HOST_TOOLCHAIN_FILE "" CACHE FILEPATH
    "A toolchain file for the build machine, for the nested build of kestrabyne")
set(KESTRABYNE_HOST_CXX_COMPILER "" CACHE STRING
    "The build machine's C++ compiler (a path, or a name looked up on PATH), for the nested build of kestrabyne")

# The program that the setting `setting` names, in `out`: "" when the setting
# is empty, a name without a folder looked up on PATH, a path taken from the
# top of the build folder. Anything else stops the configuration, naming the
# setting.
function(_kestrabyne_program setting out)
  set(value "${${setting}}")
  set(${out} "" PARENT_SCOPE)
  if(value STREQUAL "")
    return()
  endif()
  if(NOT value MATCHES "[/\\\\]")
    find_program(found NAMES "${value}" NO_CACHE)
    if(NOT found)
      message(FATAL_ERROR "Kestrabyne: ${setting} is '${value}', which is no program on PATH")
    endif()
  else()
    get_filename_component(path "${value}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "Kestrabyne: ${setting} is '${value}', which does not exist")
    elseif(IS_DIRECTORY "${path}")
      message(FATAL_ERROR "Kestrabyne: ${setting} is '${value}', which is a folder, not a program")
    endif()
    find_program(found NAMES "${path}" NO_CACHE NO_DEFAULT_PATH)
    if(NOT found)
      message(FATAL_ERROR "Kestrabyne: ${setting} is '${value}', which is not executable")
    endif()
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The build machine's tool, built from `source_dir` in a nested build of its
# own: a release build in a fixed folder whatever the generator's
# configurations, and with none of the target's compilers or flags that an
# SDK's environment (CC, CFLAGS, ...) names.
function(_kestrabyne_host_build source_dir)
  _kestrabyne_program(KESTRABYNE_HOST_CXX_COMPILER compiler)
  include(ExternalProject)
  set(host_dir "${CMAKE_CURRENT_BINARY_DIR}/host")
  set(tool "${host_dir}/bin/kestrabyne${CMAKE_HOST_EXECUTABLE_SUFFIX}")
  # An empty toolchain file also keeps one named in the environment out.
  set(args -DCMAKE_BUILD_TYPE=Release -DKESTRABYNE_BUILD_TESTS=OFF
      "-DCMAKE_TOOLCHAIN_FILE=${KESTRABYNE_HOST_TOOLCHAIN_FILE}"
      "-DCMAKE_RUNTIME_OUTPUT_DIRECTORY_RELEASE=${host_dir}/bin")
  if(compiler)
    list(APPEND args "-DCMAKE_CXX_COMPILER=${compiler}")
  endif()
  set(generator_args -G "${CMAKE_GENERATOR}")
  if(CMAKE_MAKE_PROGRAM AND NOT CMAKE_GENERATOR MATCHES "Visual Studio|Xcode")
    list(APPEND generator_args "-DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}")
  endif()
  if(CMAKE_GENERATOR_PLATFORM)
    list(APPEND generator_args -A "${CMAKE_GENERATOR_PLATFORM}")
  endif()
  if(CMAKE_GENERATOR_TOOLSET)
    list(APPEND generator_args -T "${CMAKE_GENERATOR_TOOLSET}")
  endif()
  set(clean_environment "${CMAKE_COMMAND}" -E env --unset=CC --unset=CXX --unset=CPP --unset=CFLAGS
      --unset=CXXFLAGS --unset=CPPFLAGS --unset=LDFLAGS --unset=CMAKE_TOOLCHAIN_FILE)
  if(CMAKE_GENERATOR MATCHES "Make")
    # $(MAKE) shares the job server of the make that runs the build.
    set(build "$(MAKE)" kestrabyne)
  else()
    set(build "${CMAKE_COMMAND}" --build . --target kestrabyne --config Release)
  endif()
  ExternalProject_Add(kestrabyne_host
    SOURCE_DIR "${source_dir}"
    BINARY_DIR "${host_dir}"
    CONFIGURE_COMMAND ${clean_environment} "${CMAKE_COMMAND}" ${generator_args} ${args} <SOURCE_DIR>
    BUILD_COMMAND ${clean_environment} ${build}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${tool}"
    INSTALL_COMMAND "")
  add_executable(Kestrabyne::kestrabyne IMPORTED GLOBAL)
  set_target_properties(Kestrabyne::kestrabyne PROPERTIES IMPORTED_LOCATION "${tool}")
  # kestrabyne_embed() orders its targets after the nested build.
  set_property(GLOBAL PROPERTY KESTRABYNE_TOOL_BUILD kestrabyne_host)
endfunction()

# Makes Kestrabyne::kestrabyne the tool to run. `from` is SOURCE (these
# sources; the kestrabyne target exists when the build is native) or PACKAGE
# (the installed package whose targets file is `targets`).
function(_kestrabyne_choose_tool from)
  if(TARGET Kestrabyne::kestrabyne)
    return()
  endif()
  _kestrabyne_program(KESTRABYNE_EXECUTABLE prebuilt)
  if(prebuilt)
    add_executable(Kestrabyne::kestrabyne IMPORTED GLOBAL)
    set_target_properties(Kestrabyne::kestrabyne PROPERTIES IMPORTED_LOCATION "${prebuilt}")
  elseif(from STREQUAL "PACKAGE")
    include("${ARGV1}")
  elseif(TARGET kestrabyne)
    add_executable(Kestrabyne::kestrabyne ALIAS kestrabyne)
  else()
    _kestrabyne_host_build("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..")
  endif()
endfunction()
