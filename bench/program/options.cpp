// The program benchmark's options (options.h).

#include "bench/program/options.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "bench/support/args.h"
#include "bench/support/pictures.h"

namespace bench {

// Reads the options it knows into o and moves the other arguments, in order, to the front of argv,
// with argc cut to match, so that the caller can pass them on or parse them itself. Numbers are
// clamped to their ranges rather than refused; false comes back only when no case is left to run.
bool parseOptions(int& argc, char** argv, Options& o) {
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) { return optionValue(a, name); };
    if (auto runs = value("runs")) o.runs = std::max(1, std::atoi(runs->c_str()));
    else if (auto repaints = value("repaints")) o.repaints = std::max(1, std::atoi(repaints->c_str()));
    else if (auto idle = value("idle")) o.idleSeconds = std::atof(idle->c_str());
    else if (auto programs = value("programs")) o.programs = *programs;
    else if (auto own = value("own-size-runs")) o.ownSizeRuns = std::max(0, std::atoi(own->c_str()));
    else if (a == "--own-size-only") o.ownSizeOnly = true;
    else if (auto which = value("own-size-case")) o.ownSizeCase = std::clamp(std::atoi(which->c_str()), 0, 4);
    else if (auto copies = value("copy-repaints")) o.copyRepaints = std::max(0, std::atoi(copies->c_str()));
    else if (auto uhd = value("uhd-repaints")) o.uhdRepaints = std::max(0, std::atoi(uhd->c_str()));
    else if (auto cases = value("cases")) {
      // The list replaces the cases set before it, and numbers outside 0 to kCaseCount - 1 are
      // dropped.
      o.cases.clear();
      std::stringstream s(*cases);
      std::string item;
      while (std::getline(s, item, ','))
        if (int k = std::atoi(item.c_str()); k >= 0 && k < kCaseCount) o.cases.push_back(k);
    } else {
      // out never exceeds i, so this overwrites only entries already read; argv[0] stays in place.
      argv[out++] = argv[i];
    }
  }
  argc = out;
  return !o.cases.empty();
}

}  // namespace bench
