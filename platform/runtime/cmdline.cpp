// The standard descriptors and the command line.

#include "platform/runtime/cmdline.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/runtime/runtime.h"

namespace rt {

namespace {

// The version is the project's, as in the executable's version note.
constexpr const char* kVersionLine = "brackenfell " BF_VERSION "\n";

std::string helpText() {
  char statuses[512];
  std::snprintf(statuses, sizeof statuses,
                "Exit status: %d when the window was closed, %d\n"
                "after the set-up failed (the picture could not be read) or when this help or\n"
                "the version could not be written, %d after an unexpected failure or a wrong\n"
                "command line, %d when the display could not be opened, %d when the connection\n"
                "to the X server was lost.\n",
                kExitClosed, kExitEnd, kExitUnhandled, kExitNoDisplay, kExitLost);
  return std::string(
             "Usage: brackenfell [OPTION]\n"
             "brackenfell opens one window, \"Directdraw Windowed Mode Example\", on the X\n"
             "display named by $DISPLAY and shows background.bmp from the executable's own\n"
             "directory, stretched over the window and read again on every repaint.\n"
             "\n"
             "  -h, --help     print this help and exit\n"
             "      --version  print the version and exit\n"
             "\n") +
         statuses;
}

// Writes text to stdout and flushes it. On failure (a full disk, a closed
// pipe) says why on stderr, as the only sign the reader would get.
int print(const std::string& text) {
  int error = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) error = errno;
  if (std::fflush(stdout) != 0 && error == 0) error = errno;
  if (error == 0 && std::ferror(stdout)) error = EIO;
  if (error == 0) return kExitClosed;
  std::fprintf(stderr, "brackenfell: write error: %s\n", std::strerror(error));
  return kExitWriteError;
}

int usageError(const std::string& what) {
  std::fprintf(stderr, "brackenfell: %s\nTry 'brackenfell --help' for more information.\n", what.c_str());
  return kExitUsage;
}

enum class Option { Help, Version };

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
  const char* operand = nullptr;  // the first one; reported once the options are read
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!options || arg.size() < 2 || arg[0] != '-') {
      if (!operand) operand = argv[i];
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    Option option;
    if (arg[1] == '-') {
      std::string_view name = arg.substr(2);
      bool hasValue = false;
      if (auto eq = name.find('='); eq != std::string_view::npos) {
        name = name.substr(0, eq);
        hasValue = true;
      }
      // Any non-empty beginning names one option: the two differ from their
      // first letter.
      if (!name.empty() && std::string_view("help").starts_with(name)) {
        option = Option::Help;
      } else if (!name.empty() && std::string_view("version").starts_with(name)) {
        option = Option::Version;
      } else {
        return usageError("unrecognized option '" + std::string(arg) + "'");
      }
      if (hasValue)
        return usageError("option '--" + std::string(option == Option::Help ? "help" : "version") +
                          "' doesn't allow an argument");
    } else {
      // A cluster of short options; -h is the only one, so its first letter decides.
      if (arg[1] != 'h') return usageError(std::string("invalid option -- '") + arg[1] + "'");
      option = Option::Help;
    }
    return print(option == Option::Help ? helpText() : kVersionLine);
  }
  if (operand) return usageError("extra operand '" + std::string(operand) + "'");
  return -1;
}

}  // namespace rt
