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
//   copies        what the X server copies per repaint (--copy-repaints
//                 of each, through a counting proxy on the program's
//                 requests): images put (PutImage, ShmPutImage: area ×
//                 bytes per pixel) and areas copied (CopyArea)
// and, on a 3840×2160 screen of its own, the X server's CPU per repaint
// of this program and sdl_peer in a 3840×2160 window (--uhd-repaints);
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
//                                     [--own-size-runs=N] [--own-size-only] [--copy-repaints=N]
//                                     [--uhd-repaints=N] [--benchmark_...]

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
#include "bench/support/count_proxy.h"
#include "bench/support/desk.h"
#include "bench/support/pictures.h"
#include "tests/support/program.h"
#include "tests/support/xserver.h"

using namespace bench;

namespace {

// The copies per repaint of every program in every case, through a
// counting proxy in front of the benchmark's server.
void runCopies(const Options& o, const std::vector<Peer>& peers, const test::XServer& server, Desk& desk,
               const std::vector<std::unique_ptr<test::Program>>& homes,
               const std::vector<std::vector<std::uint8_t>>& pictures) {
  CountingProxy proxy(server.display());
  if (!proxy.ok()) {
    std::printf("\nno copies: %s\n", proxy.error().c_str());
    return;
  }
  std::printf("\nWhat the X server copies per repaint (means over %d repaints; counted on the program's requests "
              "through a proxy;\nin brackets the requests per repaint; frames = total / (window w x h x 4)):",
              o.copyRepaints);
  printCopiesHeader();
  for (int k : o.cases)
    for (Peer peer : peers) {
      const std::size_t i = std::size_t(k);
      printCopiesRow(k, peer, measureCopies(peer, kCases[k], *homes[i], pictures[i], desk, proxy, o.copyRepaints));
    }
}

// The 24-bit 1920x1080 picture in a 3840x2160 window, on a screen of that size.
constexpr Case kUhd = {"24-bit 1920x1080 in 3840x2160", 1920, 1080, 3840, 2160, Kind::rgb24};

// The X server's CPU per repaint of this program and sdl_peer at kUhd.
void runUhd(const Options& o, const std::vector<Peer>& peers) {
  test::XServerOptions so;
  so.width = kUhd.winW;
  so.height = kUhd.winH;
  test::XServer server(so);
  if (!server.ok()) {
    std::printf("\nno 3840x2160 server: %s\n", server.error().c_str());
    return;
  }
  Desk desk(server.display());
  if (!desk.ok()) return;
  const PollCost cost = calibrate(desk, server.pid());
  const std::vector<std::uint8_t> picture = makePicture(kUhd);
  test::Program home(picture);
  std::filesystem::copy_file(BF_SDL_PEER, home.dir() + "/sdl_peer");
  Options uhd = o;
  uhd.runs = 1;
  uhd.repaints = o.uhdRepaints;
  uhd.idleSeconds = 0;
  std::printf("\nOn Xvfb 3840x2160x24 (%d repaints, polling cost subtracted: %.1f us per grab, %.1f us per marker):\n",
              uhd.repaints, cost.grabNs * 1e-3, cost.markerNs * 1e-3);
  std::printf("%-30s %-12s %9s %9s %9s\n", "case", "program", "cpu ms", "server ms", "total ms");
  double ours = -1, sdl = -1;
  for (Peer peer : peers) {
    if (peer != Peer::ours && peer != Peer::sdl) continue;
    const Figures f = measure(peer, kUhd, home, picture, desk, server, uhd, cost);
    std::printf("%-30s %-12s %9.2f %9.2f %9.2f%s%s\n", kUhd.name, peerName(peer), f.cpuMs, f.serverMs,
                f.cpuMs + f.serverMs, f.error.empty() ? "" : "  ", f.error.c_str());
    (peer == Peer::ours ? ours : sdl) = f.serverMs;
  }
  if (ours >= 0 && sdl > 0) std::printf("  server CPU per repaint / sdl_peer's  %6.2f\n", ours / sdl);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) {
    std::fprintf(stderr, "program_bench: no case selected\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);
  if (o.ownSizeOnly) {
    runOwnSize(BF_XLIB_PEER, BF_XCB_PEER, o.ownSizeRuns, o.ownSizeCase);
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
  if (o.copyRepaints > 0) runCopies(o, peers, server, desk, homes, pictures);
  if (o.uhdRepaints > 0) runUhd(o, peers);
  if (o.ownSizeRuns > 0) runOwnSize(BF_XLIB_PEER, BF_XCB_PEER, o.ownSizeRuns, o.ownSizeCase);
  return 0;
}
