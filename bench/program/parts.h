#pragma once
// The parts of one repaint measured alone with Google Benchmark, on the
// same X server as the whole programs: reading the file, decoding it, one
// stretch and one presentation, each as CPU time of this thread plus the X
// server's, and each cold: the caches are swept before every iteration, off
// the clock, as a repaint finds them after the program has slept.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

// The mean time in ms of every part that ran, by name ("Read/0" is the
// read of case 0); a part that failed or was filtered out is missing.
using PartTimes = std::map<std::string, double>;

// Runs the parts for `cases`; picturePaths[k] is case k's file. Prints
// Google Benchmark's table as it goes. False when the display cannot be
// opened.
bool runParts(const std::string& display, pid_t server, const std::vector<int>& cases,
              const std::vector<std::string>& picturePaths, PartTimes& times);

}  // namespace bench
