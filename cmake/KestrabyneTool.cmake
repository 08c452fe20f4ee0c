# Which kestrabyne kestrabyne_embed() runs, decided in one place:
#
#   1. -DKESTRABYNE_EXECUTABLE=<program>: that prebuilt tool; nothing is built.
#   2. The installed package: the tool installed beside it.
#   3. These sources in a project that cross-compiles: the build machine's
#      tool, from a nested native build with the build machine's compilers.
#   4. These sources otherwise: the kestrabyne target of this build.
#
# Each way ends in the imported or alias target Kestrabyne::kestrabyne. Every
# variable and property kept here is named _kestrabyne_..., so that a
# project's own variables never steer the choice.
include_guard(GLOBAL)
# find_program() takes only a file one may run.
cmake_policy(SET CMP0109 NEW)

set(KESTRABYNE_EXECUTABLE "" CACHE STRING
    "A prebuilt kestrabyne for kestrabyne_embed() to run (a path, or a name looked up on PATH); none is built then")
set(KESTRABYNE_HOST_TOOLCHAIN_FILE "" CACHE FILEPATH
    "A toolchain file for the build machine, for the nested build of kestrabyne")
set(KESTRABYNE_HOST_CXX_COMPILER "" CACHE STRING
    "The build machine's C++ compiler (a path, or a name looked up on PATH), for the nested build of kestrabyne")

# The program that the setting `_kestrabyne_setting` names, in the variable
# named by `_kestrabyne_out`: "" when the setting is empty, a name without a
# folder looked up on PATH, a path taken from the top of the build folder.
# Anything else stops the configuration, naming the setting.
function(_kestrabyne_program _kestrabyne_setting _kestrabyne_out)
  set(_kestrabyne_value "${${_kestrabyne_setting}}")
  set(${_kestrabyne_out} "" PARENT_SCOPE)
  if(_kestrabyne_value STREQUAL "")
    return()
  endif()
  # find_program() does not search when its variable is set already.
  unset(_kestrabyne_found)
  if(NOT _kestrabyne_value MATCHES "[/\\\\]")
    find_program(_kestrabyne_found NAMES "${_kestrabyne_value}" NO_CACHE)
    if(NOT _kestrabyne_found)
      message(FATAL_ERROR "Kestrabyne: ${_kestrabyne_setting} is '${_kestrabyne_value}', which is no program on PATH")
    endif()
  else()
    get_filename_component(_kestrabyne_path "${_kestrabyne_value}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
    if(NOT EXISTS "${_kestrabyne_path}")
      message(FATAL_ERROR "Kestrabyne: ${_kestrabyne_setting} is '${_kestrabyne_value}', which does not exist")
    elseif(IS_DIRECTORY "${_kestrabyne_path}")
      message(FATAL_ERROR "Kestrabyne: ${_kestrabyne_setting} is '${_kestrabyne_value}', which is a folder, not a program")
    endif()
    find_program(_kestrabyne_found NAMES "${_kestrabyne_path}" NO_CACHE NO_DEFAULT_PATH)
    if(NOT _kestrabyne_found)
      message(FATAL_ERROR "Kestrabyne: ${_kestrabyne_setting} is '${_kestrabyne_value}', which is not executable")
    endif()
  endif()
  set(${_kestrabyne_out} "${_kestrabyne_found}" PARENT_SCOPE)
endfunction()

# The build machine's tool, built from `_kestrabyne_source` in a nested
# build of its own: a release build in a fixed folder whatever the
# generator's configurations, and with none of the target's compilers or
# flags that an SDK's environment (CC, CFLAGS, ...) names. It builds again
# only when a file it is built from changes, so that a build with nothing
# changed stays a null build.
function(_kestrabyne_host_build _kestrabyne_source)
  _kestrabyne_program(KESTRABYNE_HOST_CXX_COMPILER _kestrabyne_compiler)
  include(ExternalProject)
  set(_kestrabyne_dir "${CMAKE_CURRENT_BINARY_DIR}/host")
  set(_kestrabyne_tool "${_kestrabyne_dir}/bin/kestrabyne${CMAKE_HOST_EXECUTABLE_SUFFIX}")
  # An empty toolchain file also keeps one named in the environment out.
  set(_kestrabyne_args -DCMAKE_BUILD_TYPE=Release -DKESTRABYNE_BUILD_TESTS=OFF -DKESTRABYNE_INSTALL=OFF
      "-DCMAKE_TOOLCHAIN_FILE=${KESTRABYNE_HOST_TOOLCHAIN_FILE}"
      "-DCMAKE_RUNTIME_OUTPUT_DIRECTORY_RELEASE=${_kestrabyne_dir}/bin")
  if(_kestrabyne_compiler)
    list(APPEND _kestrabyne_args "-DCMAKE_CXX_COMPILER=${_kestrabyne_compiler}")
  endif()
  set(_kestrabyne_generator -G "${CMAKE_GENERATOR}")
  if(CMAKE_MAKE_PROGRAM AND NOT CMAKE_GENERATOR MATCHES "Visual Studio|Xcode")
    list(APPEND _kestrabyne_generator "-DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}")
  endif()
  if(CMAKE_GENERATOR_PLATFORM)
    list(APPEND _kestrabyne_generator -A "${CMAKE_GENERATOR_PLATFORM}")
  endif()
  if(CMAKE_GENERATOR_TOOLSET)
    list(APPEND _kestrabyne_generator -T "${CMAKE_GENERATOR_TOOLSET}")
  endif()
  set(_kestrabyne_clean "${CMAKE_COMMAND}" -E env --unset=CC --unset=CXX --unset=CPP --unset=CFLAGS
      --unset=CXXFLAGS --unset=CPPFLAGS --unset=LDFLAGS --unset=CMAKE_TOOLCHAIN_FILE)
  if(CMAKE_GENERATOR MATCHES "Make")
    # $(MAKE) shares the job server of the make that runs the build.
    set(_kestrabyne_build "$(MAKE)" kestrabyne)
  else()
    set(_kestrabyne_build "${CMAKE_COMMAND}" --build . --target kestrabyne --config Release)
  endif()
  ExternalProject_Add(kestrabyne_host
    SOURCE_DIR "${_kestrabyne_source}"
    BINARY_DIR "${_kestrabyne_dir}"
    CONFIGURE_COMMAND ${_kestrabyne_clean} "${CMAKE_COMMAND}" ${_kestrabyne_generator} ${_kestrabyne_args} <SOURCE_DIR>
    BUILD_COMMAND ${_kestrabyne_clean} ${_kestrabyne_build}
    BUILD_BYPRODUCTS "${_kestrabyne_tool}"
    INSTALL_COMMAND "")
  # What the tool is built from: a change to any of these builds it again
  # (the nested build then compiles what changed), and a new tool converts
  # every image again.
  file(GLOB _kestrabyne_inputs "${_kestrabyne_source}/src/*"
       "${_kestrabyne_source}/cmake/*.cmake")
  ExternalProject_Add_Step(kestrabyne_host sources
    DEPENDS "${_kestrabyne_source}/CMakeLists.txt" ${_kestrabyne_inputs}
    DEPENDERS build)
  add_executable(Kestrabyne::kestrabyne IMPORTED GLOBAL)
  set_target_properties(Kestrabyne::kestrabyne PROPERTIES IMPORTED_LOCATION "${_kestrabyne_tool}")
  # kestrabyne_embed() orders its targets after the nested build.
  set_property(TARGET Kestrabyne::kestrabyne PROPERTY _kestrabyne_built_by kestrabyne_host)
endfunction()

# Keeps what the tool `_kestrabyne_tool` (as a message names it) compresses
# with, which its --version output `_kestrabyne_said` names ("compression:
# none", or the libraries and their versions), for kestrabyne_embed() to
# stop a COMPRESS it lacks; a tool that says nothing of it is not asked.
function(_kestrabyne_note_compression _kestrabyne_said _kestrabyne_tool)
  if(_kestrabyne_said MATCHES "(^|\n)compression: ([^\n]*)")
    set_property(GLOBAL PROPERTY _kestrabyne_tool_compression "${CMAKE_MATCH_2}")
    set_property(GLOBAL PROPERTY _kestrabyne_tool_compression_why
                 "${_kestrabyne_tool} says \"compression: none\"")
  endif()
endfunction()

# Makes Kestrabyne::kestrabyne the tool to run. `_kestrabyne_from` is SOURCE
# (these sources; the kestrabyne target exists when the build is native) or
# PACKAGE (the installed package, whose targets file is the next argument).
function(_kestrabyne_choose_tool _kestrabyne_from)
  if(TARGET Kestrabyne::kestrabyne)
    return()
  endif()
  _kestrabyne_program(KESTRABYNE_EXECUTABLE _kestrabyne_prebuilt)
  if(_kestrabyne_prebuilt)
    # A tool for another system (the Windows ZIP's on Linux) would fail only
    # when the build runs it.
    execute_process(COMMAND "${_kestrabyne_prebuilt}" --quiet --version
                    RESULT_VARIABLE _kestrabyne_status OUTPUT_VARIABLE _kestrabyne_said ERROR_QUIET)
    if(NOT _kestrabyne_status EQUAL 0 OR NOT _kestrabyne_said MATCHES "kestrabyne [0-9]")
      message(FATAL_ERROR "Kestrabyne: KESTRABYNE_EXECUTABLE is '${KESTRABYNE_EXECUTABLE}', which does not run "
                          "on this build machine (${_kestrabyne_status}); name the tool built for it")
    endif()
    add_executable(Kestrabyne::kestrabyne IMPORTED GLOBAL)
    set_target_properties(Kestrabyne::kestrabyne PROPERTIES IMPORTED_LOCATION "${_kestrabyne_prebuilt}")
    _kestrabyne_note_compression("${_kestrabyne_said}" "the tool ${_kestrabyne_prebuilt} (KESTRABYNE_EXECUTABLE)")
  elseif(_kestrabyne_from STREQUAL "PACKAGE")
    include("${ARGV1}")
    get_target_property(_kestrabyne_configurations Kestrabyne::kestrabyne IMPORTED_CONFIGURATIONS)
    list(GET _kestrabyne_configurations 0 _kestrabyne_configuration)
    get_target_property(_kestrabyne_installed Kestrabyne::kestrabyne IMPORTED_LOCATION_${_kestrabyne_configuration})
    if(_kestrabyne_installed)
      execute_process(COMMAND "${_kestrabyne_installed}" --quiet --version
                      OUTPUT_VARIABLE _kestrabyne_said ERROR_QUIET)
      _kestrabyne_note_compression("${_kestrabyne_said}" "the installed tool ${_kestrabyne_installed}")
    endif()
  elseif(TARGET kestrabyne)
    add_executable(Kestrabyne::kestrabyne ALIAS kestrabyne)
    if(NOT KESTRABYNE_HAS_COMPRESSION)
      set(_kestrabyne_why "KESTRABYNE_COMPRESSION is OFF")
      if(NOT KESTRABYNE_COMPRESSION STREQUAL "OFF")
        set(_kestrabyne_why "no static liblz4 and zlib were found: ${KESTRABYNE_COMPRESSION_HOW}")
      endif()
      set_property(GLOBAL PROPERTY _kestrabyne_tool_compression none)
      set_property(GLOBAL PROPERTY _kestrabyne_tool_compression_why
                   "this build's kestrabyne has none (${_kestrabyne_why})")
    endif()
  else()
    _kestrabyne_host_build("${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..")
  endif()
endfunction()
