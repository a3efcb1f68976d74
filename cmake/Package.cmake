# Installing and the Debian package.
#
# `cmake --install` puts the program under libexec/brackenfell/ (it reads
# background.bmp from its own directory) with a link in bin/, its picture
# under etc/ (cmake/install_layout.cmake says where, and keeps a picture
# already there), the desktop entry, the theme icons, the AppStream metainfo,
# the manual page and the licence.
#
# `cpack -G DEB` in the build folder writes brackenfell_<version>-<revision>_<arch>.deb
# holding what `cmake --install` puts under /usr and /etc, with the
# picture, /etc/brackenfell/background.bmp, as a conffile: dpkg keeps a
# picture the user put there on upgrade (asking when the sample changed too)
# and on removal, until purge. dpkg-shlibdeps (package dpkg-dev) finds the
# libraries the executable links; Xft is opened with dlopen by the message
# box, so libxft2 is named here, with DejaVu, the sans-serif font
# fontconfig gives the box on a machine with no other fonts.
#
# Installing and packaging take what the build made; they never build.
# Otherwise cpack's install step builds the whole tree first, one job at a
# time, and the package test, on a tree older than its sources, would
# rebuild it under the tests running beside it from the same folder.
include(GNUInstallDirs)
find_program(BF_GZIP gzip REQUIRED)

# The latest entry of the package changelog names the version, which must be
# the project's, the package revision, and the release date the manual and
# the metainfo carry.
set(changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} heading LIMIT_COUNT 1)
file(STRINGS ${changelog} trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT heading MATCHES "^brackenfell \\(([^-)]+)-([^)]+)\\)")
  message(FATAL_ERROR "${changelog}: the first line names no version: ${heading}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "${changelog}: the latest entry is version ${CMAKE_MATCH_1}, the project ${PROJECT_VERSION}")
endif()
set(BF_PACKAGE_REVISION ${CMAKE_MATCH_2})
if(NOT trailer MATCHES ", ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "${changelog}: the latest entry has no date: ${trailer}")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
if(month LESS 0)
  message(FATAL_ERROR "${changelog}: no month ${CMAKE_MATCH_2} in ${trailer}")
endif()
math(EXPR month "${month} + 1")
string(REGEX REPLACE "^(.)$" "0\\1" month ${month})
string(REGEX REPLACE "^(.)$" "0\\1" day ${day})
set(BF_RELEASE_DATE "${year}-${month}-${day}")

add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.Debian.gz
  COMMAND ${BF_GZIP} -9n -c ${changelog} > ${PROJECT_BINARY_DIR}/changelog.Debian.gz
  DEPENDS ${changelog})
add_custom_target(package_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
set(metainfo org.brackenfell.Brackenfell.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/resources/${metainfo}.in ${PROJECT_BINARY_DIR}/${metainfo} @ONLY)

install(TARGETS brackenfell RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/brackenfell)
install(CODE "
  set(BF_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(BF_LIBEXECDIR \"${CMAKE_INSTALL_LIBEXECDIR}\")
  set(BF_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(BF_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
  set(BF_STRIP \"${CMAKE_STRIP}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(BF_RELEASE_DATE \"${BF_RELEASE_DATE}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_layout.cmake)
install(FILES ${PROJECT_SOURCE_DIR}/resources/brackenfell.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${PROJECT_BINARY_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The Debian changelog and lintian's overrides go into the package only.
install(FILES ${PROJECT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME brackenfell COMPONENT debian EXCLUDE_FROM_ALL)

set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(BF_PACKAGE_MAINTAINER "The Brackenfell authors <brackenfell@example.org>" CACHE STRING
    "The Maintainer of the Debian package, \"Name <address>\"")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brackenfell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brackenfell authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shows a picture in a window through a DirectDraw-style layer")
# Lines within 80 columns, as the package's description shows them.
set(CPACK_PACKAGE_DESCRIPTION "\
Brackenfell opens one resizable X11 window and shows a picture,
/etc/brackenfell/background.bmp, stretched over it, drawn through a small
DirectDraw-7-style layer in windowed mode. Put a picture of your own in
its place to show it: dpkg keeps it on upgrade.")
# Installed as `cmake --install --prefix /usr` would, with DESTDIR pointing
# into cpack's staging folder, so /etc lands in the package as /etc.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BF_PACKAGE_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BF_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libxft2, fonts-dejavu-core")
file(WRITE ${PROJECT_BINARY_DIR}/debian-control/conffiles "/etc/brackenfell/background.bmp\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-control/conffiles)
include(CPack)
