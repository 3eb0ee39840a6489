# Installation and packaging: the programs, their manual pages and shell
# completion, the editor files, and the library (its archives, its header
# include/mtx/mtx.h and the CMake package mtx, target mtx::mtx). No
# installed name may be one that a Debian package ships (tests/debian_names_test.sh).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Debian's package "mtx" is a tape-library changer: ours is named after its lister.
set(mtx_package mtxdis)
# Each program installs its binary, docs/NAME.1 and a completion named after it.
set(mtx_programs mtxdis mtxasm mtxbatch)

install(TARGETS ${mtx_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(program ${mtx_programs})
  install(FILES docs/${program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # bash-completion loads a command's completion from a file named after it.
  install(FILES completion/mtx.bash RENAME ${program}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()
install(FILES docs/mtxtext.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
# git's textconv for MIDI files, beside the mtxdis it runs.
install(PROGRAMS scripts/mtxdis-textconv DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES docs/mtxdis-textconv.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES completion/mtx.bash RENAME mtxdis-textconv
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Debian's Vim looks in /usr/share/vim/vimfiles with no change to ~/.vimrc;
# under another prefix the folder has to be added to Vim's runtimepath.
set(MTX_VIMFILES_DIR ${CMAKE_INSTALL_DATADIR}/vim/vimfiles CACHE PATH
    "Where the Vim files go (ftdetect, ftplugin, syntax); relative to the prefix")
install(DIRECTORY editors/vim/ DESTINATION ${MTX_VIMFILES_DIR})
install(FILES editors/textmate/mtx.tmLanguage.json DESTINATION ${CMAKE_INSTALL_DATADIR}/${mtx_package})
install(FILES README.md examples/song.mid DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${mtx_package})
# The pages the README links to, where its links find them.
file(GLOB mtx_doc_pages ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${mtx_doc_pages} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${mtx_package}/docs)

# The licence (MIT, which Debian calls Expat) goes with every installation, as
# the copyright file in Debian's machine-readable format: LICENSE's text below
# a header that names the copyright holders.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE mtx_license)
string(FIND "${mtx_license}" "Permission is hereby granted" mtx_terms_at)
string(SUBSTRING "${mtx_license}" ${mtx_terms_at} -1 mtx_terms)
string(STRIP "${mtx_terms}" mtx_terms)
string(REPLACE "\n\n" "\n.\n" mtx_terms "${mtx_terms}")
string(REPLACE "\n" "\n " mtx_terms " ${mtx_terms}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${mtx_package}\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 The mtxdis authors\n"
  "License: Expat\n"
  "Comment: The MIT licence, as in the file LICENSE of the source tree;\n"
  " Debian names this licence Expat.\n"
  "\n"
  "License: Expat\n"
  "${mtx_terms}\n")
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${mtx_package})

# The library: its four archives (libmtxsmf.a, libmtxlister.a,
# libmtxscanner.a, libmtxcompiler.a), linked together as mtx::mtx, and its
# one header, the public interface: #include <mtx/mtx.h>.
set_target_properties(smf PROPERTIES OUTPUT_NAME mtxsmf EXPORT_NAME smf)
set_target_properties(lister_core PROPERTIES OUTPUT_NAME mtxlister EXPORT_NAME lister)
set_target_properties(scanner PROPERTIES OUTPUT_NAME mtxscanner EXPORT_NAME scanner)
set_target_properties(compiler_core PROPERTIES OUTPUT_NAME mtxcompiler EXPORT_NAME compiler)
add_library(mtx INTERFACE)
target_link_libraries(mtx INTERFACE lister_core compiler_core scanner smf)
install(FILES ${PROJECT_SOURCE_DIR}/include/mtx/mtx.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mtx)
install(TARGETS mtx smf lister_core scanner compiler_core EXPORT mtxTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
set(mtx_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/mtx)
install(EXPORT mtxTargets NAMESPACE mtx:: DESTINATION ${mtx_cmake_dir})
file(WRITE ${PROJECT_BINARY_DIR}/mtxConfig.cmake
  "# mtx: Standard MIDI Files to MIDI text and back, in memory. Link mtx::mtx.\n"
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/mtxTargets.cmake\")\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mtxConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/mtxConfig.cmake ${PROJECT_BINARY_DIR}/mtxConfigVersion.cmake
        DESTINATION ${mtx_cmake_dir})

# cpack -G DEB (or TGZ) from the build directory.
set(CPACK_PACKAGE_NAME ${mtx_package})
set(CPACK_PACKAGE_VENDOR "mtxdis developers")
# MIT (Debian: Expat); see LICENSE.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CONTACT "mtxdis developers <mtxdis@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MIDI file lister and MIDI text compiler")
# Debian wants description lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION "mtxdis lists a Standard MIDI File as MIDI text, one line per event,
and mtxasm compiles such text, edited by hand or by scripts, back into a
Standard MIDI File; mtxbatch converts whole collections either way. Includes
manual pages, bash completion, Vim and TextMate syntax files, and the static
MIDI file library with its headers and CMake package. MIT licence.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_STRIP_FILES ON)
# Compressed manual pages, the changelog and the lintian override, in the
# package only (cmake/debian_package.cmake).
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_package.cmake)
set(CPACK_MTX_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_MTX_STATIC ${MTX_STATIC})
# The programs are static by default; a shared build needs its libraries
# listed, which dpkg-shlibdeps finds.
if(NOT MTX_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
