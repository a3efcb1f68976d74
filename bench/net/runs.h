#pragma once
// One program through the delay link at one round trip: --runs starts,
// each timed from launch to the first correct frame (seen by the desk on
// its own direct connection to the server), and --repaints exposures of
// the last copy, each timed until the picture is back; with what the link
// counted over each.

#include <string>
#include <vector>

#include "bench/net/link.h"
#include "bench/support/desk.h"
#include "bench/support/running.h"

namespace bench {

struct NetOptions {
  int runs = 5;
  int repaints = 10;
  int roundTripMs = 40;  // the slow link's; the fast one's is 0
  std::string programs = "brackenfell,feh,sdl_peer";
};

struct Phase {
  std::vector<double> startMs, repaintMs;
  std::vector<WireCounts> starts, repaints;
  std::string error;
};

Phase measurePhase(Peer peer, const Case& c, const test::Program& home, const std::vector<std::uint8_t>& picture,
                   Desk& desk, DelayLink& link, const NetOptions& o);

}  // namespace bench
