// The runs of one program through the delay link (runs.h).

#include "bench/net/runs.h"

#include <chrono>
#include <functional>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;

// How long nothing must pass over the link before a program counts as
// done: while it waits for a reply, its request or the reply is held on
// the link, so a quiet link means a program with nothing left to say.
constexpr int kQuietMs = 60;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

// The repaints of a running program: the desk draws the marker, then
// clears the painted window with exposures (on its own connection, so
// nothing of it crosses the link); the repaint is over once the marker is
// gone and the rows show the picture, and is counted until the link is
// quiet again.
void repaints(Peer peer, const Running& p, Desk& desk, DelayLink& link, const NetOptions& o, Phase& phase) {
  waitUntil([&] { return link.quiet(kQuietMs); }, 20s);
  waitIdle(p.pid());
  const Window target = paintedWindow(desk, peer);
  for (int i = 0; i < o.repaints; ++i) {
    desk.drawMarker(target);
    XSync(desk.dpy(), False);
    const WireCounts before = link.counts();
    const std::uint64_t t0 = nowNs();
    desk.expose(target);
    if (!desk.waitMarkerGone(20s) || !waitUntil([&] { return desk.showsPicture(); }, 20s)) {
      phase.error = "a repaint did not bring the picture back";
      return;
    }
    phase.repaintMs.push_back(double(nowNs() - t0) * 1e-6);
    waitUntil([&] { return link.quiet(kQuietMs); }, 20s);
    phase.repaints.push_back(link.counts().since(before));
  }
}

}  // namespace

Phase measurePhase(Peer peer, const Case& c, const test::Program& home, const std::vector<std::uint8_t>& picture,
                   Desk& desk, DelayLink& link, const NetOptions& o) {
  Phase phase;
  WireCounts before;
  StartHooks hooks;
  hooks.before = [&] {
    waitUntil([&] { return link.quiet(10); }, 10s);
    before = link.counts();
  };
  hooks.shown = [&](Running& p, double ms, bool last) {
    phase.startMs.push_back(ms);
    phase.starts.push_back(link.counts().since(before));
    if (last) repaints(peer, p, desk, link, o, phase);
  };
  const std::string error = startRuns(peer, c, home, picture, desk, link.display(), o.runs, 30s, hooks);
  if (!error.empty()) phase.error = error;
  return phase;
}

}  // namespace bench
