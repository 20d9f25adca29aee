# What `cmake --install` and the .deb carry, laid out as a Debian tool's files.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Three packages: the program; the debug display's plugin, which brings GTK
# with it and which a server that straightens pages never needs; and the
# orientation's second opinion, which brings Tesseract.
install(TARGETS orvandelle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT main)
# Pages on other machines over ssh, with GNU parallel: see its manual page.
install(PROGRAMS scripts/orvandelle-remote DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT main)
install(TARGETS orvandelle_display LIBRARY DESTINATION ${ORVANDELLE_MODULE_DIR}
  COMPONENT display)
install(TARGETS orvandelle_osd LIBRARY DESTINATION ${ORVANDELLE_MODULE_DIR} COMPONENT osd)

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
set(gzipped_remote_man ${CMAKE_CURRENT_BINARY_DIR}/orvandelle-remote.1.gz)
add_custom_command(OUTPUT ${gzipped_remote_man}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/docs/orvandelle-remote.1 > ${gzipped_remote_man}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/orvandelle-remote.1 VERBATIM)
add_custom_target(orvandelle_docs ALL DEPENDS ${gzipped_man} ${gzipped_remote_man} ${gzipped_changelog})

install(FILES ${gzipped_man} ${gzipped_remote_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT main)
install(FILES README.md packaging/copyright ${gzipped_changelog}
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT main)
# Where the README's links find them.
file(GLOB documentation CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${documentation} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT main)
install(FILES packaging/copyright ${gzipped_changelog}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvandelle-display COMPONENT display)
install(FILES packaging/copyright ${gzipped_changelog}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orvandelle-osd COMPONENT osd)
install(FILES samples/settings.yml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT main)
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME orvandelle COMPONENT main)
install(FILES packaging/lintian-overrides-display
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME orvandelle-display
  COMPONENT display)
install(FILES packaging/lintian-overrides-osd
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME orvandelle-osd COMPONENT osd)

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
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL main display osd)
set(CPACK_DEBIAN_MAIN_PACKAGE_NAME orvandelle)
set(CPACK_DEBIAN_MAIN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_MAIN_PACKAGE_SUGGESTS "orvandelle-display, orvandelle-osd")
# What orvandelle-remote runs on this machine.
set(CPACK_DEBIAN_MAIN_PACKAGE_RECOMMENDS "parallel, openssh-client")
set(CPACK_DEBIAN_DISPLAY_PACKAGE_NAME orvandelle-display)
set(CPACK_DEBIAN_DISPLAY_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_DISPLAY_PACKAGE_DEPENDS "orvandelle (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_COMPONENT_DISPLAY_DESCRIPTION "\
debug windows for orvandelle
The plugin that shows, with debugmode on, the page after thresholding and
after the line search in a window, and waits for a key each time. Only
needed to watch the measurement; orvandelle runs without it.")
set(CPACK_DEBIAN_OSD_PACKAGE_NAME orvandelle-osd)
set(CPACK_DEBIAN_OSD_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps adds libtesseract5; the data it reads comes in its own package.
set(CPACK_DEBIAN_OSD_PACKAGE_DEPENDS
  "orvandelle (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}), tesseract-ocr-osd")
set(CPACK_COMPONENT_OSD_DESCRIPTION "\
Tesseract's orientation detector for orvandelle
The plugin that, with orientation on, asks Tesseract's orientation and
script detection which way up a page stands where orvandelle's own detector
cannot tell: pages in scripts without Latin ascenders and descenders (Arabic,
Hebrew), Fraktur, sparse pages. Its turn is taken only at a high confidence
and when orvandelle's own checks agree. orvandelle runs without it.")
include(CPack)
