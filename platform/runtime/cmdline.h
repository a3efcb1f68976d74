#pragma once
// What the program does before it opens its display: makes sure the three
// standard descriptors are open, and answers --version, --help and a wrong
// command line, which need no display.

namespace rt {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Left
// closed, the next file opened (the X connection) would take that number,
// and lines written to stderr would go into the X protocol stream.
void openStandardDescriptors();

// Opens the standard descriptors, then reads the command line: returns the
// exit status when the program should end now (--version and --help print
// and return 0; anything else prints a usage line on stderr and returns 2),
// or -1 with no arguments, when the program runs.
int commandLine(int argc, char** argv);

// The exit status of a command line the program does not take.
inline constexpr int kExitUsage = 2;

}  // namespace rt
