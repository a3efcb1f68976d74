// The standard descriptors and the command line.

#include "platform/runtime/cmdline.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/runtime/runtime.h"

namespace rt {

namespace {

// The version is the project's, as in the executable's version note.
constexpr const char* kVersionLine = "brackenfell " BF_VERSION "\n";

constexpr const char* kUsage = "usage: brackenfell [--help | --version]\n";

}  // namespace

void openStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is fd: the lower ones are
    // open by now. Should /dev/null be missing, nothing better can be done.
    open("/dev/null", O_RDWR);
  }
}

int commandLine(int argc, char** argv) {
  openStandardDescriptors();
  if (argc <= 1) return -1;
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs(kVersionLine, stdout);
    return std::fflush(stdout) == 0 ? kExitClosed : kExitUnhandled;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "brackenfell opens one window, \"Directdraw Windowed Mode Example\", on the X\n"
        "display named by $DISPLAY and shows background.bmp from the executable's own\n"
        "directory, stretched over the window and read again on every repaint.\n"
        "--version prints the version. Exit status: %d when the window was closed, %d\n"
        "after the set-up failed (the picture could not be read), %d after an\n"
        "unexpected failure or a wrong command line, %d when the display could not be\n"
        "opened, %d when the connection to the X server was lost.\n",
        kExitClosed, kExitEnd, kExitUnhandled, kExitNoDisplay, kExitLost);
    return std::fflush(stdout) == 0 ? kExitClosed : kExitUnhandled;
  }
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

}  // namespace rt
