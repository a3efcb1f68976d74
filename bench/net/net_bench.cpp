// The network benchmark: the program as an X client at the far end of a
// link with a round trip. On a private Xvfb (1920×1080×24, MIT-SHM off, so
// every client sends its pixels through the socket) it runs the real
// program, feh and sdl_peer through the benchmark's own delay link
// (link.h), on the same 24-bit 1920×1080 picture in a 1280×720 window,
// over the profiles of --profiles:
//   0         no delay, no rate limit
//   rtt       a round trip of --rtt ms, no rate limit
//   20mbit    20 Mbit/s each way, 40 ms round trip
//   100mbit   100 Mbit/s each way, 10 ms round trip
// With both 0 and rtt it reports for each program:
//   start-up      launch to the first correct frame (median of --runs),
//                 seen by the desk on its own direct connection
//   repaint       an exposure from the desk to the picture back (median
//                 of --repaints)
//   RT            round trips on the critical path: (T(rtt) − T(0)) / rtt
//   bytes         client to server per repaint, and as frames of 1280×720×4
//   replies       requests that wait for a reply, per start-up and per
//                 repaint (at --rtt), and the quiet spells of the client
//                 that a reply ended ("waits")
// and, for every profile, start-up and repaint time (medians) and bytes
// client to server (medians), start-up's also as frames of 1280×720×4.
// The link's TCP handshake itself is not delayed: the connection set-up
// request and its reply are the first round trip.
//
//   build/bench/net/net_bench [--quick] [--runs=N] [--repaints=N] [--rtt=MS]
//                             [--profiles=0,rtt,20mbit,100mbit]
//                             [--programs=brackenfell,feh,sdl_peer]  (xlib_peer, xcb_peer too, when named)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/args.h"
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

// One link: its round trip and its rate each way (0: no limit).
struct Profile {
  std::string name;
  int roundTripMs = 0;
  std::uint64_t bytesPerSecond = 0;
};

constexpr std::uint64_t kMbit = 1'000'000 / 8;  // bytes per second

// The profiles named in `names` ("0,rtt,20mbit,100mbit"), in that order;
// false for a name it does not know.
bool parseProfiles(const std::string& names, int rtt, std::vector<Profile>& out) {
  out.clear();
  std::size_t at = 0;
  while (at <= names.size()) {
    const std::size_t end = std::min(names.find(',', at), names.size());
    const std::string name = names.substr(at, end - at);
    if (name == "0") out.push_back({"0 ms", 0, 0});
    else if (name == "rtt") out.push_back({std::to_string(rtt) + " ms", rtt, 0});
    else if (name == "20mbit") out.push_back({"20 Mbit/s 40 ms", 40, 20 * kMbit});
    else if (name == "100mbit") out.push_back({"100 Mbit/s 10 ms", 10, 100 * kMbit});
    else if (!name.empty()) {
      std::fprintf(stderr, "net_bench: unknown profile %s (0, rtt, 20mbit, 100mbit)\n", name.c_str());
      return false;
    }
    at = end + 1;
  }
  return !out.empty();
}

bool parseOptions(int argc, char** argv, NetOptions& o, std::string& profiles) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) { return optionValue(a, name); };
    if (a == "--quick") {
      o.runs = 1;
      o.repaints = 2;
    } else if (auto runs = value("runs")) {
      o.runs = std::max(1, std::atoi(runs->c_str()));
    } else if (auto repaints = value("repaints")) {
      o.repaints = std::max(1, std::atoi(repaints->c_str()));
    } else if (auto rtt = value("rtt")) {
      o.roundTripMs = std::max(1, std::atoi(rtt->c_str()));
    } else if (auto programs = value("programs")) {
      o.programs = *programs;
    } else if (auto names = value("profiles")) {
      profiles = *names;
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

// One row per program of a profile: start-up and repaint, time and bytes.
void printProfileHeader() {
  std::printf("%-18s %-12s | %12s %12s %8s | %12s %12s %8s\n", "profile", "program", "start-up ms", "bytes", "frames",
              "repaint ms", "bytes", "frames");
}

void printProfileRow(const Profile& profile, Peer peer, const Phase& ph) {
  auto bytes = [](const WireCounts& w) { return w.toServer; };
  const double startBytes = medianOf(ph.starts, bytes), repaintBytes = medianOf(ph.repaints, bytes);
  std::printf("%-18s %-12s | %12.1f %12.0f %8.3f | %12.1f %12.0f %8.3f%s%s\n", profile.name.c_str(), peerName(peer),
              median(ph.startMs), startBytes, startBytes / kFrameBytes, median(ph.repaintMs), repaintBytes,
              repaintBytes / kFrameBytes, ph.error.empty() ? "" : "  ", ph.error.c_str());
  std::fflush(stdout);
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
  std::string profileNames = "0,rtt,20mbit,100mbit";
  std::vector<Profile> profiles;
  if (!parseOptions(argc, argv, o, profileNames) || !parseProfiles(profileNames, o.roundTripMs, profiles)) return 2;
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
  std::filesystem::copy_file(BF_XCB_PEER, home.dir() + "/xcb_peer");

  const bool haveFeh = test::haveProgram("feh");
  std::printf("Xvfb %s %dx%dx24 without MIT-SHM; clients on %s through the delay link; profiles:", server.display().c_str(),
              kScreenW, kScreenH, link.display().c_str());
  for (const Profile& p : profiles) std::printf(" [%s]", p.name.c_str());
  std::printf("\n%s; %d starts, %d repaints per program and profile; medians\n", kPicture.name, o.runs, o.repaints);
  std::printf("start-up: launch to the first correct frame; repaint: an exposure to the picture back; bytes client "
              "to server,\ncounted until the link is quiet again; frames = bytes / (1280 x 720 x 4)\n\n");
  if (!haveFeh) std::printf("feh is not installed: its row is left out\n");
  const std::vector<Peer> peers = selectedPeers(o.programs, haveFeh);

  // results[i][k]: program i over profile k.
  std::vector<std::vector<Phase>> results(peers.size(), std::vector<Phase>(profiles.size()));
  printProfileHeader();
  for (std::size_t k = 0; k < profiles.size(); ++k)
    for (std::size_t i = 0; i < peers.size(); ++i) {
      link.setRoundTripMs(profiles[k].roundTripMs);
      link.setRate(profiles[k].bytesPerSecond);
      results[i][k] = measurePhase(peers[i], kPicture, home, picture, desk, link, o);
      printProfileRow(profiles[k], peers[i], results[i][k]);
    }

  // The round trips on the critical path, from the two profiles without a
  // rate limit, when both ran.
  auto profileIndex = [&](int rtt) {
    for (std::size_t k = 0; k < profiles.size(); ++k)
      if (profiles[k].bytesPerSecond == 0 && profiles[k].roundTripMs == rtt) return int(k);
    return -1;
  };
  const int fast = profileIndex(0), slow = profileIndex(o.roundTripMs);
  if (fast >= 0 && slow >= 0) {
    std::vector<Result> rt(peers.size());
    for (std::size_t i = 0; i < peers.size(); ++i) rt[i] = {results[i][std::size_t(fast)], results[i][std::size_t(slow)]};
    std::printf("\nRound trips: 0 ms against %d ms; replies and waits at %d ms; RT = (T%d - T0) / %d ms;\nwaits: "
                "quiet spells of the client ended by a reply\n",
                o.roundTripMs, o.roundTripMs, o.roundTripMs, o.roundTripMs);
    printHeader(o);
    for (std::size_t i = 0; i < peers.size(); ++i) printRow(peers[i], rt[i], o);
    std::printf("\nRequests with replies at %d ms (the last start-up, the last repaint):\n", o.roundTripMs);
    for (std::size_t i = 0; i < peers.size(); ++i) printBreakdown(peers[i], rt[i]);
    if (!peers.empty() && peers.front() == Peer::ours) printGoals(rt.front(), o);
  }
  const WireCounts all = link.counts();
  if (all.unmatched > 0)
    std::printf("\nWARNING: %ld replies or errors named requests not yet sent: the request counts are wrong\n",
                all.unmatched);
  std::printf("\nCounted as requests with replies (\"answered\" counts every reply the server sent):\n%s\n",
              countedRequests().c_str());
  return 0;
}
