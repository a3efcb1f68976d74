// The network benchmark: the program as an X client at the far end of a
// link with a round trip. On a private Xvfb (1920×1080×24, MIT-SHM off, so
// every client sends its pixels through the socket) it runs the real
// program, feh and sdl_peer through the benchmark's own delay link
// (link.h), at a round trip of 0 and of --rtt ms, on the same 24-bit
// 1920×1080 picture in a 1280×720 window, and reports for each:
//   start-up      launch to the first correct frame (median of --runs),
//                 seen by the desk on its own direct connection
//   repaint       an exposure from the desk to the picture back (median
//                 of --repaints)
//   RT            round trips on the critical path: (T(rtt) − T(0)) / rtt
//   bytes         client to server per repaint, and as frames of 1280×720×4
//   replies       requests that wait for a reply, per start-up and per
//                 repaint (at --rtt), and the quiet spells of the client
//                 that a reply ended ("waits")
// The link's TCP handshake itself is not delayed: the connection set-up
// request and its reply are the first round trip.
//
//   build/bench/net/net_bench [--quick] [--runs=N] [--repaints=N] [--rtt=MS]
//                             [--programs=brackenfell,feh,sdl_peer]  (xlib_peer too, when named)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/net/link.h"
#include "bench/net/runs.h"
#include "bench/support/desk.h"
#include "bench/support/pictures.h"
#include "bench/support/running.h"
#include "tests/support/program.h"
#include "tests/support/xserver.h"

using namespace bench;

namespace {

constexpr Case kPicture = kCases[0];  // 24-bit 1920x1080 in 1280x720
constexpr double kFrameBytes = 1280.0 * 720.0 * 4.0;

bool parseOptions(int argc, char** argv, NetOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      const std::string prefix = std::string("--") + name + "=";
      if (a.compare(0, prefix.size(), prefix) == 0) return a.substr(prefix.size());
      return std::nullopt;
    };
    if (a == "--quick") {
      o.runs = 2;
      o.repaints = 3;
    } else if (auto runs = value("runs")) {
      o.runs = std::max(1, std::atoi(runs->c_str()));
    } else if (auto repaints = value("repaints")) {
      o.repaints = std::max(1, std::atoi(repaints->c_str()));
    } else if (auto rtt = value("rtt")) {
      o.roundTripMs = std::max(1, std::atoi(rtt->c_str()));
    } else if (auto programs = value("programs")) {
      o.programs = *programs;
    } else {
      std::fprintf(stderr, "net_bench: unknown option %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

// The median of `value` over `v`.
template <typename T, typename F>
double medianOf(const std::vector<T>& v, F&& value) {
  std::vector<double> d;
  for (const T& x : v) d.push_back(double(value(x)));
  return median(std::move(d));
}

struct Result {
  Phase fast, slow;  // at 0 ms and at --rtt
};

void printHeader(const NetOptions& o) {
  const std::string rtt = std::to_string(o.roundTripMs);
  std::printf("%-12s | %-19s | %6s | %-17s | %6s | %13s | %6s | %-19s | %-19s | %s\n", "program",
              ("start-up ms (0/" + rtt + ")").c_str(), "RT", ("repaint ms (0/" + rtt + ")").c_str(), "RT",
              "bytes/repaint", "frames", "reply req start-up", "reply req repaint", "waits (start-up/repaint)");
}

void printRow(Peer peer, const Result& r, const NetOptions& o) {
  const double s0 = median(r.fast.startMs), s1 = median(r.slow.startMs);
  const double p0 = median(r.fast.repaintMs), p1 = median(r.slow.repaintMs);
  const std::vector<WireCounts>& reps = r.slow.repaints;
  const double bytes = medianOf(reps, [](const WireCounts& w) { return w.toServer; });
  auto replies = [](const WireCounts& w) { return w.replyRequestTotal(); };
  auto answered = [](const WireCounts& w) { return w.answered; };
  auto waits = [](const WireCounts& w) { return w.waits; };
  const std::string start = std::to_string(long(medianOf(r.slow.starts, replies))) + " (answered " +
                            std::to_string(long(medianOf(r.slow.starts, answered))) + ")";
  const std::string repaint = std::to_string(long(medianOf(reps, replies))) + " (answered " +
                              std::to_string(long(medianOf(reps, answered))) + ")";
  char times[2][32];
  std::snprintf(times[0], sizeof times[0], "%.1f / %.1f", s0, s1);
  std::snprintf(times[1], sizeof times[1], "%.1f / %.1f", p0, p1);
  std::printf("%-12s | %-19s | %6.1f | %-17s | %6.1f | %13.0f | %6.3f | %-19s | %-19s | %ld / %ld\n", peerName(peer),
              times[0], (s1 - s0) / o.roundTripMs, times[1], (p1 - p0) / o.roundTripMs, bytes, bytes / kFrameBytes,
              start.c_str(), repaint.c_str(), long(medianOf(r.slow.starts, waits)), long(medianOf(reps, waits)));
  for (const Phase* ph : {&r.fast, &r.slow})
    if (!ph->error.empty()) std::printf("  %s: %s\n", peerName(peer), ph->error.c_str());
  std::fflush(stdout);
}

void printBreakdown(Peer peer, const Result& r) {
  if (!r.slow.starts.empty()) {
    const WireCounts& s = r.slow.starts.back();
    std::printf("%s start-up (%ld connection%s): %s\n", peerName(peer), s.connections, s.connections == 1 ? "" : "s",
                s.breakdown().c_str());
  }
  if (r.slow.repaints.empty()) return;
  const WireCounts& p = r.slow.repaints.back();
  std::printf("%s repaint: %s%s\n", peerName(peer), p.breakdown().c_str(),
              p.toServer == 0 ? " (no bytes: the server repaints from the window's background pixmap)" : "");
}

void printGoals(const Result& r, const NetOptions& o) {
  const double startRt = (median(r.slow.startMs) - median(r.fast.startMs)) / o.roundTripMs;
  const double repaintRt = (median(r.slow.repaintMs) - median(r.fast.repaintMs)) / o.roundTripMs;
  const double frames = medianOf(r.slow.repaints, [](const WireCounts& w) { return w.toServer; }) / kFrameBytes;
  auto verdict = [](bool ok) { return ok ? "met" : "NOT MET"; };
  std::printf("\nGoals for brackenfell:\n");
  std::printf("  start-up round trips   %6.1f  (<= 10)   %s\n", startRt, verdict(startRt <= 10));
  std::printf("  repaint round trips    %6.1f  (<= 3)    %s\n", repaintRt, verdict(repaintRt <= 3));
  std::printf("  frames per repaint     %6.3f  (<= 1.05) %s\n", frames, verdict(frames <= 1.05));
}

}  // namespace

int main(int argc, char** argv) {
  NetOptions o;
  if (!parseOptions(argc, argv, o)) return 2;
  test::XServerOptions so = benchScreen();
  so.extraArgs = {"-extension", "MIT-SHM", "-ac"};
  test::XServer server(so);
  if (!server.ok()) {
    std::fprintf(stderr, "net_bench: %s\n", server.error().c_str());
    return 1;
  }
  DelayLink link(server.display());
  Desk desk(server.display());
  if (!link.ok() || !desk.ok()) {
    std::fprintf(stderr, "net_bench: %s\n", link.ok() ? "the desk cannot connect" : link.error().c_str());
    return 1;
  }
  // The case's folder: the picture and copies of the peers beside it; this
  // program gets a fresh folder of its own per start.
  const std::vector<std::uint8_t> picture = makePicture(kPicture);
  test::Program home(picture);
  std::filesystem::copy_file(BF_SDL_PEER, home.dir() + "/sdl_peer");
  std::filesystem::copy_file(BF_XLIB_PEER, home.dir() + "/xlib_peer");

  const bool haveFeh = test::haveProgram("feh");
  std::printf("Xvfb %s %dx%dx24 without MIT-SHM; clients on %s through the delay link; round trips 0 and %d ms\n",
              server.display().c_str(), kScreenW, kScreenH, link.display().c_str(), o.roundTripMs);
  std::printf("%s; %d starts, %d repaints per program and round trip; medians; replies and waits at %d ms\n",
              kPicture.name, o.runs, o.repaints, o.roundTripMs);
  std::printf("start-up: launch to the first correct frame; repaint: an exposure to the picture back; RT = (T%d - T0) "
              "/ %d ms;\nreplies and bytes per repaint counted until the link is quiet again; waits: quiet spells of "
              "the client ended by a reply\n\n",
              o.roundTripMs, o.roundTripMs);
  if (!haveFeh) std::printf("feh is not installed: its row is left out\n");
  const std::vector<Peer> peers = selectedPeers(o.programs, haveFeh);

  std::vector<Result> results(peers.size());
  for (std::size_t i = 0; i < peers.size(); ++i) {
    for (int rtt : {0, o.roundTripMs}) {
      link.setRoundTripMs(rtt);
      (rtt == 0 ? results[i].fast : results[i].slow) =
          measurePhase(peers[i], kPicture, home, picture, desk, link, o);
    }
  }
  printHeader(o);
  for (std::size_t i = 0; i < peers.size(); ++i) printRow(peers[i], results[i], o);
  std::printf("\nRequests with replies at %d ms (the last start-up, the last repaint):\n", o.roundTripMs);
  for (std::size_t i = 0; i < peers.size(); ++i) printBreakdown(peers[i], results[i]);
  if (!peers.empty() && peers.front() == Peer::ours) printGoals(results.front(), o);
  const WireCounts all = link.counts();
  if (all.unmatched > 0)
    std::printf("\nWARNING: %ld replies or errors named requests not yet sent: the request counts are wrong\n",
                all.unmatched);
  std::printf("\nCounted as requests with replies (\"answered\" counts every reply the server sent):\n%s\n",
              countedRequests().c_str());
  return 0;
}
