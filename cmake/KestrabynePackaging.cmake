# Install rules (the tool, its man page, a relocatable CMake package), and
# the packages cpack makes from them: a Debian package for Linux, a ZIP for
# Windows.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(KESTRABYNE_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Kestrabyne")
install(TARGETS kestrabyne EXPORT KestrabyneTargets RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(EXPORT KestrabyneTargets NAMESPACE Kestrabyne:: DESTINATION "${KESTRABYNE_CMAKE_DIR}")
configure_package_config_file(cmake/KestrabyneConfig.cmake.in KestrabyneConfig.cmake
                              INSTALL_DESTINATION "${KESTRABYNE_CMAKE_DIR}")
# The tool runs on the build machine, whatever the pointer size of the project.
write_basic_package_version_file(KestrabyneConfigVersion.cmake COMPATIBILITY SameMajorVersion
                                 ARCH_INDEPENDENT)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/KestrabyneConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/KestrabyneConfigVersion.cmake"
              cmake/KestrabyneTool.cmake cmake/KestrabyneEmbed.cmake cmake/KestrabyneImage.cmake cmake/KestrabyneRun.cmake
              cmake/KestrabyneKeywords.cmake cmake/KestrabyneRules.cmake
              cmake/KestrabyneIncbin.c.in
        DESTINATION "${KESTRABYNE_CMAKE_DIR}")
find_program(KESTRABYNE_GZIP gzip)
if(KESTRABYNE_GZIP AND NOT WIN32)
  # Debian's policy: man pages compressed, with no time stamp inside.
  add_custom_command(OUTPUT kestrabyne.1.gz
                     COMMAND "${KESTRABYNE_GZIP}" -9n -c "${CMAKE_CURRENT_SOURCE_DIR}/docs/kestrabyne.1" > kestrabyne.1.gz
                     DEPENDS docs/kestrabyne.1)
  add_custom_target(kestrabyne_man ALL DEPENDS kestrabyne.1.gz)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/kestrabyne.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
elseif(NOT WIN32)
  install(FILES docs/kestrabyne.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
endif()
if(NOT WIN32)
  install(FILES LICENSE DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrabyne" RENAME copyright)
  if(KESTRABYNE_HAS_COMPRESSION)
    # Why the package's program holds zlib, for lintian.
    install(FILES cmake/lintian/kestrabyne DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides")
  endif()
endif()
# The reference, the architecture notes and the Windows quick start, which
# the README links to.
if(WIN32)
  set(_kestrabyne_docs_dir docs)
else()
  set(_kestrabyne_docs_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrabyne/docs")
endif()
install(FILES docs/reference.md docs/architecture.md docs/windows-quick-start.md
        DESTINATION "${_kestrabyne_docs_dir}")
if(KESTRABYNE_HAS_COMPRESSION)
  # The notices of the libraries the program holds.
  install(FILES docs/third-party-notices.txt DESTINATION "${_kestrabyne_docs_dir}")
endif()

# Packages: cpack in the build folder.
if(PROJECT_IS_TOP_LEVEL)
  set(KESTRABYNE_PACKAGE_MAINTAINER "The Kestrabyne authors <authors@kestrabyne.invalid>"
      CACHE STRING "Maintainer named in the Debian package")
  set(CPACK_PACKAGE_NAME kestrabyne)
  set(CPACK_PACKAGE_VENDOR "The Kestrabyne authors")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert Intel HEX and S-record files into C arrays")
  set(CPACK_STRIP_FILES ON)
  if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME windows-${CMAKE_SYSTEM_PROCESSOR})
    # The ZIP's README: the Windows quick start, then the whole README.
    file(READ docs/windows-quick-start.md _kestrabyne_quick_start)
    file(READ README.md _kestrabyne_readme)
    # Written as it is (the README's @...@ are Meson's, not CMake's), and
    # replaced only when it changes.
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/README.md.new" "${_kestrabyne_quick_start}${_kestrabyne_readme}")
    file(COPY_FILE "${CMAKE_CURRENT_BINARY_DIR}/README.md.new" "${CMAKE_CURRENT_BINARY_DIR}/README.md"
         ONLY_IF_DIFFERENT)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS docs/windows-quick-start.md README.md)
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/README.md" LICENSE DESTINATION .)
  else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "Kestrabyne reads an Intel HEX or Motorola S-record file, the load
image a firmware toolchain writes, and writes a C source file holding
the image as one constant byte array with a constant for its length
(or the incbin form, or the bytes alone), so that it compiles into
another program as data. The package also holds a CMake package whose function
kestrabyne_embed() does the conversion at build time.")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRABYNE_PACKAGE_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION devel)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    if(CMAKE_CROSSCOMPILING)
      # dpkg-shlibdeps reads the build machine's libraries; the tool needs
      # only the C library, the C++ runtime being linked in.
      set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)
    else()
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    # The architecture of what the package holds, not of the build machine.
    set(deb_arch_of_x86_64 amd64)
    set(deb_arch_of_AMD64 amd64)
    set(deb_arch_of_aarch64 arm64)
    set(deb_arch_of_arm64 arm64)
    set(deb_arch_of_i686 i386)
    set(deb_arch_of_i386 i386)
    set(deb_arch_of_s390x s390x)
    set(deb_arch_of_armv7l armhf)
    if(DEFINED deb_arch_of_${CMAKE_SYSTEM_PROCESSOR})
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch_of_${CMAKE_SYSTEM_PROCESSOR}})
    endif()
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    # Debian's policy: a changelog in the package's doc folder, compressed;
    # a package without a Debian revision names it changelog.gz.
    if(KESTRABYNE_GZIP)
      configure_file(cmake/changelog.in changelog @ONLY)
      add_custom_command(OUTPUT changelog.gz
                         COMMAND "${KESTRABYNE_GZIP}" -9n -c changelog > changelog.gz
                         DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/changelog")
      add_custom_target(kestrabyne_changelog ALL DEPENDS changelog.gz)
      install(FILES "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz"
              DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/kestrabyne")
    endif()
  endif()
  # A package's tool takes --compress: cpack refuses to make one from a
  # build that found no compressors, unless it leaves them out on purpose
  # (KESTRABYNE_COMPRESSION=OFF).
  set(_kestrabyne_cpack_checks "${CMAKE_CURRENT_BINARY_DIR}/KestrabyneCPackChecks.cmake")
  if(NOT KESTRABYNE_HAS_COMPRESSION AND NOT KESTRABYNE_COMPRESSION STREQUAL "OFF")
    file(WRITE "${_kestrabyne_cpack_checks}" "message(FATAL_ERROR [==[kestrabyne: no package from this build: \
it found no static liblz4 and zlib, and its tool would refuse --compress (${KESTRABYNE_COMPRESSION_HOW}); \
configure again once they are there, or with -DKESTRABYNE_COMPRESSION=OFF for a package without --compress]==])\n")
  else()
    file(WRITE "${_kestrabyne_cpack_checks}" "")
  endif()
  set(CPACK_PROJECT_CONFIG_FILE "${_kestrabyne_cpack_checks}")
  include(CPack)
endif()

