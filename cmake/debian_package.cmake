# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the staging tree of the package,
# before it is packed: Debian wants the manual pages and the changelog
# compressed with gzip -9n (no name, no time: the same bytes on every build)
# and lintian's override of the static link beside them. `cmake --install`
# leaves the pages as they are.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
if(NOT IS_DIRECTORY ${root}/share)
  # Older CPack stages without the prefix under its temporary directory.
  set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
endif()
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})

file(GLOB pages ${root}/share/man/man*/*.[1-9])
foreach(page ${pages})
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip -9n ${page} failed")
  endif()
endforeach()

file(MAKE_DIRECTORY ${doc})
file(COPY_FILE ${CPACK_MTX_SOURCE_DIR}/cmake/debian/changelog ${doc}/changelog)
execute_process(COMMAND gzip -9nf ${doc}/changelog RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip -9n ${doc}/changelog failed")
endif()
file(CHMOD ${doc}/changelog.gz PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

if(CPACK_MTX_STATIC)
  set(overrides ${root}/share/lintian/overrides)
  file(MAKE_DIRECTORY ${overrides})
  file(COPY_FILE ${CPACK_MTX_SOURCE_DIR}/cmake/debian/lintian-overrides ${overrides}/${CPACK_PACKAGE_NAME})
endif()
