# The kestrabyne that kestrabyne_embed() runs in a project that cross-compiles:
# the build machine's, built from these sources by a nested native build with
# the build machine's compilers, never the target's. With
# KESTRABYNE_EXECUTABLE set, kestrabyne_embed() runs that one instead and
# nothing is built.
include_guard(GLOBAL)
if(KESTRABYNE_EXECUTABLE)
  return()
endif()

set(KESTRABYNE_HOST_TOOLCHAIN_FILE "" CACHE FILEPATH
    "A toolchain file for the build machine, for the nested build of kestrabyne")
set(KESTRABYNE_HOST_CXX_COMPILER "" CACHE FILEPATH
    "The build machine's C++ compiler, for the nested build of kestrabyne")

include(ExternalProject)
set(kestrabyne_host_dir "${CMAKE_CURRENT_BINARY_DIR}/host")
set(kestrabyne_host_tool "${kestrabyne_host_dir}/kestrabyne")
if(CMAKE_HOST_WIN32)
  string(APPEND kestrabyne_host_tool ".exe")
endif()
# An empty toolchain file also keeps one named in the environment out.
set(kestrabyne_host_args -DCMAKE_BUILD_TYPE=Release -DKESTRABYNE_BUILD_TESTS=OFF
    "-DCMAKE_TOOLCHAIN_FILE=${KESTRABYNE_HOST_TOOLCHAIN_FILE}")
if(KESTRABYNE_HOST_CXX_COMPILER)
  list(APPEND kestrabyne_host_args "-DCMAKE_CXX_COMPILER=${KESTRABYNE_HOST_CXX_COMPILER}")
endif()
ExternalProject_Add(kestrabyne_host
  SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.."
  BINARY_DIR "${kestrabyne_host_dir}"
  CMAKE_ARGS ${kestrabyne_host_args}
  BUILD_COMMAND "${CMAKE_COMMAND}" --build <BINARY_DIR> --target kestrabyne
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${kestrabyne_host_tool}"
  INSTALL_COMMAND "")
add_executable(Kestrabyne::kestrabyne IMPORTED GLOBAL)
set_target_properties(Kestrabyne::kestrabyne PROPERTIES IMPORTED_LOCATION "${kestrabyne_host_tool}")
# kestrabyne_embed() orders its targets after the nested build.
set_property(GLOBAL PROPERTY KESTRABYNE_TOOL_BUILD kestrabyne_host)
