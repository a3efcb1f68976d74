// The whole-program benchmark. On one private Xvfb (1920×1080×24) it runs
// the real program and four peers, feh (which caches the picture),
// sdl_peer (which, like us, loads the file on every expose), xlib_peer
// (the same on bare Xlib: a window, a child, one XPutImage) and xcb_peer
// (the same on static XCB with MIT-SHM: the floor), for five
// pictures, and measures for each:
//   first frame   process start to the first correct frame, polled from a
//                 second client (median and minimum over --runs starts)
//   per repaint   CPU time of the program and of the X server over
//                 --repaints exposures, each waited for (marker pixel back,
//                 then the program idle again) so none are coalesced
//   peak RSS      VmHWM after the repaints
//   steady RSS    VmRSS after the repaints, the program idle again
//   idle          context switches and CPU time over --idle seconds
// and, on servers of their own, the first frame of this program,
// xlib_peer and xcb_peer at the program's own size with no window manager and under
// openbox (own_size.*: --own-size-runs starts of each, with a picture of
// the sample's size and kind; --own-size-only runs nothing else).
// Before that, Google Benchmark measures the parts of one repaint alone on
// the same server: reading the file, decoding it, one stretch and one
// presentation, each as CPU time of this process plus the X server's, each
// cold (the caches swept before every iteration, off the clock). The
// closing table sets the figures against each other.
//
// The pictures are pictures.*, the window manager and pixel poller desk.*,
// the parts parts.*, the whole programs programs.*, the options and the
// tables options.* and report.*.
//
//   build/bench/program/program_bench [--runs=N] [--repaints=N] [--idle=S]
//                                     [--cases=0,1,2,3,4] [--programs=brackenfell,feh,sdl_peer,xlib_peer,xcb_peer]
//                                     [--own-size-runs=N] [--own-size-only] [--benchmark_...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/program/options.h"
#include "bench/program/own_size.h"
#include "bench/program/parts.h"
#include "bench/program/programs.h"
#include "bench/program/report.h"
#include "bench/support/desk.h"
#include "bench/support/pictures.h"
#include "tests/support/program.h"
#include "tests/support/xserver.h"

using namespace bench;

int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) {
    std::fprintf(stderr, "program_bench: no case selected\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (o.ownSizeOnly) {
    runOwnSize(BF_XLIB_PEER, BF_XCB_PEER, o.ownSizeRuns);
    return 0;
  }

  test::XServer server(benchScreen());
  if (!server.ok()) {
    std::fprintf(stderr, "program_bench: %s\n", server.error().c_str());
    return 1;
  }
  const bool haveFeh = test::haveProgram("feh");

  // Each case's folder: the picture, and copies of the peers.
  std::vector<std::unique_ptr<test::Program>> homes(std::size(kCases));
  std::vector<std::vector<std::uint8_t>> pictures(std::size(kCases));
  std::vector<std::string> picturePaths(std::size(kCases));
  for (int k : o.cases) {
    const std::size_t i = std::size_t(k);
    pictures[i] = makePicture(kCases[k]);
    homes[i] = std::make_unique<test::Program>(pictures[i]);
    std::filesystem::copy_file(BF_SDL_PEER, homes[i]->dir() + "/sdl_peer");
    std::filesystem::copy_file(BF_XLIB_PEER, homes[i]->dir() + "/xlib_peer");
    std::filesystem::copy_file(BF_XCB_PEER, homes[i]->dir() + "/xcb_peer");
    picturePaths[i] = homes[i]->picturePath();
  }

  PartTimes parts;
  if (!runParts(server.display(), server.pid(), o.cases, picturePaths, parts)) {
    std::fprintf(stderr, "program_bench: cannot open %s\n", server.display().c_str());
    return 1;
  }

  Desk desk(server.display());
  if (!desk.ok()) {
    std::fprintf(stderr, "program_bench: the second client cannot connect\n");
    return 1;
  }
  const PollCost cost = calibrate(desk, server.pid());
  std::printf("\nserver CPU of the harness's own polling, subtracted: %.1f us per grab, %.1f us per marker\n",
              cost.grabNs * 1e-3, cost.markerNs * 1e-3);
  std::printf("%d starts per program and case; %d repaints; %.1f s idle\n\n", o.runs, o.repaints, o.idleSeconds);
  const std::vector<Peer> peers = selectedPeers(o.programs, haveFeh);
  if (!haveFeh) std::printf("feh is not installed: its rows are left out\n");

  printTableHeader();
  AllFigures all;
  for (int k : o.cases)
    for (Peer peer : peers) {
      const std::size_t i = std::size_t(k);
      const Figures& f = all[{k, peer}] = measure(peer, kCases[k], *homes[i], pictures[i], desk, server, o, cost);
      printRow(k, peer, f);
    }
  printGoals(o, all, parts, haveFeh);
  if (o.ownSizeRuns > 0) runOwnSize(BF_XLIB_PEER, BF_XCB_PEER, o.ownSizeRuns);
  return 0;
}
