# What `cmake --install` and the .deb carry, laid out as a Debian tool's files.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS orvandelle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS orvandelle_display LIBRARY DESTINATION ${ORVANDELLE_MODULE_DIR})

# Compressed without name or time stamp, so that the same page gives the same
# package.
set(gzipped_man ${CMAKE_CURRENT_BINARY_DIR}/orvandelle.1.gz)
set(gzipped_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${gzipped_man}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/docs/orvandelle.1 > ${gzipped_man}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/orvandelle.1 VERBATIM)
add_custom_command(OUTPUT ${gzipped_changelog}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${gzipped_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(orvandelle_docs ALL DEPENDS ${gzipped_man} ${gzipped_changelog})

install(FILES ${gzipped_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md packaging/copyright ${gzipped_changelog}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES samples/settings.yml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME orvandelle)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvandelle)
set(CPACK_PACKAGE_CONTACT "orvandelle developers <dev@orvandelle.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "straightens scanned pages")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
orvandelle measures how far the text lines of a scanned page are tilted and,
when the tilt is larger than a set minimum, turns the page back on white and
cuts it to the size it had. The output keeps the page's size, bit depth and
resolution and is saved beside the input, with a log of the run.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps names the libraries the installed files link to.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The display library is opened at run time, only for the debug windows, so it
# is recommended rather than depended on; its package is the one that holds
# the library this build uses.
get_target_property(highgui_library opencv_highgui IMPORTED_LOCATION_RELEASE)
if(highgui_library)
  execute_process(COMMAND dpkg-query --search ${highgui_library}
    OUTPUT_VARIABLE highgui_owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "[:,].*" "" highgui_package "${highgui_owner}")
  if(highgui_package)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ${highgui_package})
  endif()
endif()
include(CPack)
