#pragma once
// The whole programs on the benchmark's X server: this program, feh and
// sdl_peer, each started --runs times for its first frame, then repainted
// and left idle once.

#include <string>
#include <vector>

#include "bench/program/options.h"
#include "bench/support/count_proxy.h"
#include "bench/support/desk.h"
#include "bench/support/pictures.h"
#include "bench/support/running.h"
#include "tests/support/program.h"
#include "tests/support/xserver.h"

namespace bench {

struct Figures {
  std::vector<double> firstFrameMs;
  double cpuMs = 0, serverMs = 0;  // per repaint
  double faults = 0;                // minor page faults per repaint
  int repaints = 0;
  long peakKiB = -1;
  long steadyKiB = -1;  // between repaints
  long idleSwitches = -1;
  double idleCpuMs = -1;
  std::string error;
  double median() const;
  double best() const;
  double worst() const;
};

// The figures of one program in one case. `home` is the case's folder
// (the picture, and a copy of sdl_peer); `picture` what it holds.
Figures measure(Peer peer, const Case& c, const test::Program& home, const std::vector<std::uint8_t>& picture,
                Desk& desk, const test::XServer& server, const Options& o, const PollCost& cost);

// What the X server copies per repaint for one program in one case, counted
// on its requests through `proxy`: images put and areas copied, in bytes
// (means over the repaints).
struct Copies {
  double putBytes = 0, shmPutBytes = 0, copyBytes = 0;  // per repaint
  double puts = 0, shmPuts = 0, copies = 0;              // requests per repaint
  int repaints = 0;
  std::string error;
  double total() const { return putBytes + shmPutBytes + copyBytes; }
};

// One start of the program through `proxy`, then `repaints` exposures from
// the desk (on its own connection), each waited for as measure()'s are.
Copies measureCopies(Peer peer, const Case& c, const test::Program& home, const std::vector<std::uint8_t>& picture,
                     Desk& desk, CountingProxy& proxy, int repaints);

}  // namespace bench
