# The Debian package: `cpack -G DEB` in the build folder writes
# brackenfell_<version>_<arch>.deb holding what `cmake --install` puts under
# /usr. dpkg-shlibdeps (package dpkg-dev) finds the libraries the executable
# links; Xft is opened with dlopen by the message box, so libxft2 is named
# here, with DejaVu, the sans-serif font fontconfig gives the box on a
# machine with no other fonts.
#
# Installing and packaging take what the build made; they never build.
# Otherwise cpack's install step builds the whole tree first, one job at a
# time, and the package test, on a tree older than its sources, would
# rebuild it under the tests running beside it from the same folder.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brackenfell)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brackenfell developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shows a picture in a window through a DirectDraw-style layer")
set(CPACK_PACKAGE_DESCRIPTION
    "Brackenfell opens one resizable X11 window and shows background.bmp, stretched over it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Brackenfell developers <brackenfell@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libxft2, fonts-dejavu-core")
include(CPack)
