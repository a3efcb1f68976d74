#pragma once
// The program benchmark's own options; the rest of the command line is
// left for Google Benchmark.

#include <string>
#include <vector>

namespace bench {

struct Options {
  int runs = 10;
  int repaints = 200;
  double idleSeconds = 5;
  std::vector<int> cases = {0, 1, 2, 3, 4};
  std::string programs = "brackenfell,feh,sdl_peer,xlib_peer,xcb_peer";  // which to run
  // Starts of this program, xlib_peer and xcb_peer at its own size; 0 leaves them out.
  int ownSizeRuns = 15;
  bool ownSizeOnly = false;  // only those: no parts, no cases in the desk
  int ownSizeCase = 3;       // the picture they show: the sample's size and kind
  // Repaints of each program and case through the counting proxy, for the
  // bytes the server copies; 0 leaves them out.
  int copyRepaints = 20;
  // Repaints of this program and sdl_peer in a 3840×2160 window on a
  // screen of that size, for the server's CPU; 0 leaves them out.
  int uhdRepaints = 50;
};

// Takes --runs=, --repaints=, --idle=, --programs=, --cases=,
// --own-size-runs=, --own-size-only, --own-size-case=, --copy-repaints= and --uhd-repaints=
// out of argv. False when no valid case is left selected.
bool parseOptions(int& argc, char** argv, Options& o);

}  // namespace bench
