// The runs of one program through the delay link (runs.h).

#include "bench/net/runs.h"

#include <chrono>

#include "tests/support/wait.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

// How long nothing must pass over the link before a program counts as
// done: while it waits for a reply, its request or the reply is held on
// the link, so a quiet link means a program with nothing left to say.
constexpr int kQuietMs = 60;

// Waits until nothing has passed over the link for `ms`.
bool waitQuiet(DelayLink& link, int ms, std::chrono::milliseconds timeout) {
  return test::waitUntil([&] { return link.quiet(ms); }, timeout, 200us);
}

// The repaints of a running program: the desk draws the marker, then
// clears the painted window with exposures (on its own connection, so
// nothing of it crosses the link); the repaint is over once the marker is
// gone and the rows show the picture, and is counted until the link is
// quiet again.
void repaints(Peer peer, const Running& p, Desk& desk, DelayLink& link, const NetOptions& o, Phase& phase) {
  waitQuiet(link, kQuietMs, 20s);
  waitIdle(p.pid());
  const Window target = paintedWindow(desk, peer);
  for (int i = 0; i < o.repaints; ++i) {
    desk.drawMarker(target);
    XSync(desk.dpy(), False);
    const WireCounts before = link.counts();
    const std::uint64_t t0 = nowNs();
    desk.expose(target);
    if (!desk.waitMarkerGone(20s) || !desk.waitForPicture(20s)) {
      phase.error = "a repaint did not bring the picture back";
      return;
    }
    phase.repaintMs.push_back(double(nowNs() - t0) * 1e-6);
    waitQuiet(link, kQuietMs, 20s);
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
    waitQuiet(link, 10, 10s);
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
