# Installation and packaging: the two programs, their manual pages, shell
# completion and editor files, and the MIDI file library (libsmf.a, its headers
# and a CMake package, smf::smf) for other programs. Building is left to the
# directories' own CMakeLists.txt; this file only says where things go.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS mtxdis mtxasm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES docs/mtxdis.1 docs/mtxasm.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/mtxtext.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# bash-completion loads a command's completion from a file named after it.
foreach(program mtxdis mtxasm)
  install(FILES completion/mtx.bash RENAME ${program}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()

install(DIRECTORY editors/ DESTINATION ${CMAKE_INSTALL_DATADIR}/mtx/editors)
install(FILES README.md examples/song.mid DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The library: smf/*.h keep their "smf/..." include paths under include/.
file(GLOB smf_headers ${PROJECT_SOURCE_DIR}/smf/*.h)
install(FILES ${smf_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/smf)
install(TARGETS smf EXPORT smfTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(smf_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/smf)
install(EXPORT smfTargets NAMESPACE smf:: DESTINATION ${smf_cmake_dir})
file(WRITE ${PROJECT_BINARY_DIR}/smfConfig.cmake
  "# smf: Standard MIDI File reader and writer. Link smf::smf.\n"
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/smfTargets.cmake\")\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/smfConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/smfConfig.cmake ${PROJECT_BINARY_DIR}/smfConfigVersion.cmake
        DESTINATION ${smf_cmake_dir})

# cpack -G DEB (or TGZ) from the build directory.
set(CPACK_PACKAGE_NAME mtx)
set(CPACK_PACKAGE_VENDOR "mtx developers")
set(CPACK_PACKAGE_CONTACT "mtx developers <mtx@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MIDI file lister and MIDI text compiler")
set(CPACK_PACKAGE_DESCRIPTION "mtxdis lists a Standard MIDI File as MIDI text, one line per \
event, and mtxasm compiles such text, edited by hand or by scripts, back into a Standard \
MIDI File. Includes manual pages, bash completion, Vim and TextMate syntax files, and \
the static MIDI file library with its headers and CMake package.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The programs are static by default; a shared build needs its libraries
# listed, which dpkg-shlibdeps finds.
if(NOT MTX_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
