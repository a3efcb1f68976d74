#pragma once
// What the program does before it opens its display: makes sure the three
// standard descriptors are open, and answers --version, --help and a wrong
// command line, which need no display.

namespace rt {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Left
// closed, the next file opened (the X connection) would take that number,
// and lines written to stderr would go into the X protocol stream.
void openStandardDescriptors();

// Opens the standard descriptors, then reads the command line as GNU
// programs do: options in order, the first of -h/--help or --version
// printing and returning 0 (or kExitWriteError when the text could not be
// written, with a line on stderr saying why); long options may be
// abbreviated; "--" ends the options. An unknown option, an argument given
// to an option, or any operand (the program takes none) prints the error
// and a pointer to --help on stderr and returns kExitUsage. Returns -1 when
// the program should run.
int commandLine(int argc, char** argv);

// The exit status of a command line the program does not take.
inline constexpr int kExitUsage = 2;
// The exit status when the help or the version could not be written.
inline constexpr int kExitWriteError = 1;

}  // namespace rt
