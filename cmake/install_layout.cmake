# Run by `cmake --install` (and by cpack, which installs into its staging
# folder through DESTDIR) once the executable is in place, with BF_* set by
# Package.cmake. Paths are worked out here, from the prefix the install
# actually uses, not the one the build was configured with:
#   <prefix>/<libexec>/brackenfell/brackenfell    stripped
#   <prefix>/<bin>/brackenfell                    a link to it
#   <etc>/brackenfell/background.bmp              the picture shown; the
#                                                 sample only where none is
#   <prefix>/<libexec>/brackenfell/background.bmp a link to that picture, the
#                                                 name the program reads
#   <prefix>/<man>/man1/brackenfell.1.gz          the manual, naming these
# <etc> is /etc for the prefixes / and /usr, /etc/opt/X for /opt/X and
# <prefix>/etc otherwise, as GNUInstallDirs has it.
set(root "$ENV{DESTDIR}")
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(prefix STREQUAL "/" OR prefix STREQUAL "/usr")
  set(etc /etc)
elseif(prefix MATCHES "^/opt/")
  set(etc "/etc${prefix}")
else()
  set(etc "${prefix}/etc")
endif()
set(libexec "${prefix}/${BF_LIBEXECDIR}/brackenfell")
set(picture "${etc}/brackenfell/background.bmp")

if(BF_STRIP)
  # Symbols, debug information and the compiler's .comment go; the notes
  # stay (the version note is one).
  execute_process(COMMAND "${BF_STRIP}" --remove-section=.comment "${root}${libexec}/brackenfell" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "could not strip ${root}${libexec}/brackenfell")
  endif()
endif()

file(MAKE_DIRECTORY "${root}${prefix}/${BF_BINDIR}")
file(CREATE_LINK "../${BF_LIBEXECDIR}/brackenfell/brackenfell" "${root}${prefix}/${BF_BINDIR}/brackenfell" SYMBOLIC)

# A picture beside the executable from an install that kept it there moves
# to its place under <etc> rather than being replaced by the link.
if(EXISTS "${root}${libexec}/background.bmp" AND NOT IS_SYMLINK "${root}${libexec}/background.bmp"
   AND NOT EXISTS "${root}${picture}")
  file(MAKE_DIRECTORY "${root}${etc}/brackenfell")
  file(RENAME "${root}${libexec}/background.bmp" "${root}${picture}")
  message(STATUS "Moved: ${root}${libexec}/background.bmp to ${root}${picture}")
endif()
if(EXISTS "${root}${picture}")
  message(STATUS "Kept: ${root}${picture}")
else()
  # file(INSTALL) puts DESTDIR before the destination itself.
  file(INSTALL "${BF_SOURCE_DIR}/resources/background.bmp" DESTINATION "${etc}/brackenfell")
endif()
file(CREATE_LINK "${picture}" "${root}${libexec}/background.bmp" SYMBOLIC)
message(STATUS "Link: ${root}${libexec}/background.bmp -> ${picture}")

set(BF_LIBEXEC_PATH "${libexec}")
set(BF_PICTURE_PATH "${picture}")
file(READ "${BF_SOURCE_DIR}/man/brackenfell.1" page)
string(CONFIGURE "${page}" page @ONLY)
set(man "${root}${prefix}/${BF_MANDIR}/man1")
file(WRITE "${man}/brackenfell.1" "${page}")
# -n: no name or time stamp in the header, so the same page gives the same bytes.
execute_process(COMMAND gzip -9nf "${man}/brackenfell.1" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not compress ${man}/brackenfell.1")
endif()
message(STATUS "Installing: ${man}/brackenfell.1.gz")
