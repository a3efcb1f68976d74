// The whole-program runs (programs.h).
//
// First frame: from process start to the first correct frame, polled from
// the desk. Per repaint: CPU time of the program and of the X server over
// --repaints exposures, each waited for (marker pixel back, then the
// program idle again) so none are coalesced. Then the peak RSS and the
// RSS between repaints, and the context switches and CPU time over --idle
// seconds.

#include "bench/program/programs.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "tests/support/proc.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

// Context switches of every thread so far, voluntary and not.
long contextSwitches(pid_t pid) {
  return test::threadsStatus(pid, "voluntary_ctxt_switches:") + test::threadsStatus(pid, "nonvoluntary_ctxt_switches:");
}

// Up to `times` repaints of `target`, each waited for: marker, exposure,
// marker gone (and, for the programs that read the file, the file opened),
// then the program idle again before the next. The repaints done; `error`
// says why it stopped short.
int repaintTimes(Peer peer, const Running& p, Desk& desk, Window target, test::OpenCounter& opens, int times,
                 std::string& error) {
  int done = 0;
  for (; done < times; ++done) {
    desk.drawMarker(target);
    desk.expose(target);
    if (!desk.waitMarkerGone(5s)) {
      error = "a repaint did not take the marker away";
      break;
    }
    if (peer != Peer::feh && !opens.waitFor(done + 1, 5s)) {
      error = "a repaint did not read the file";
      break;
    }
    waitIdle(p.pid());
  }
  return done;
}

// Repaints: marker, exposure, marker gone (and, for the programs that read
// the file, the file opened), then the program idle again before the next.
// Then the peak and steady RSS, then the idle figures: nothing is sent to the program.
void repaintAndIdle(Peer peer, const Running& p, Desk& desk, const test::XServer& server, const Options& o,
                    const PollCost& cost, Figures& f) {
  std::this_thread::sleep_for(200ms);
  waitIdle(p.pid());
  const Window target = paintedWindow(desk, peer);
  test::OpenCounter opens(p.dir());
  const std::uint64_t cpu0 = test::threadsCpuNs(p.pid()), srv0 = test::threadsCpuNs(server.pid());
  const long grabs0 = desk.grabs();
  const long faults0 = test::procStat(p.pid()).minorFaults;
  const int done = repaintTimes(peer, p, desk, target, opens, o.repaints, f.error);
  if (done == 0) return;
  const double srv = double(test::threadsCpuNs(server.pid()) - srv0) - double(desk.grabs() - grabs0) * cost.grabNs -
                     double(done) * cost.markerNs;
  f.repaints = done;
  f.faults = double(test::procStat(p.pid()).minorFaults - faults0) / done;
  f.cpuMs = double(test::threadsCpuNs(p.pid()) - cpu0) * 1e-6 / done;
  f.serverMs = std::max(0.0, srv) * 1e-6 / done;
  f.peakKiB = test::procStatus(p.pid(), "VmHWM:");
  f.steadyKiB = test::procStatus(p.pid(), "VmRSS:");
  std::this_thread::sleep_for(300ms);
  const long switches0 = contextSwitches(p.pid());
  const std::uint64_t idle0 = test::threadsCpuNs(p.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(o.idleSeconds));
  f.idleSwitches = contextSwitches(p.pid()) - switches0;
  f.idleCpuMs = double(test::threadsCpuNs(p.pid()) - idle0) * 1e-6;
}

}  // namespace

Figures measure(Peer peer, const Case& c, const test::Program& home, const std::vector<std::uint8_t>& picture,
                Desk& desk, const test::XServer& server, const Options& o, const PollCost& cost) {
  Figures f;
  StartHooks hooks;
  hooks.shown = [&](Running& p, double ms, bool last) {
    f.firstFrameMs.push_back(ms);
    if (last) repaintAndIdle(peer, p, desk, server, o, cost, f);
  };
  const std::string error = startRuns(peer, c, home, picture, desk, server.display(), o.runs, 10s, hooks);
  if (!error.empty()) f.error = error;
  return f;
}

Copies measureCopies(Peer peer, const Case& c, const test::Program& home, const std::vector<std::uint8_t>& picture,
                     Desk& desk, CountingProxy& proxy, int repaints) {
  Copies copies;
  StartHooks hooks;
  hooks.shown = [&](Running& p, double, bool) {
    std::this_thread::sleep_for(200ms);
    waitIdle(p.pid());
    const Window target = paintedWindow(desk, peer);
    test::OpenCounter opens(p.dir());
    const WireCounts before = proxy.counts();
    const int done = repaintTimes(peer, p, desk, target, opens, repaints, copies.error);
    if (done == 0) return;
    const WireCounts d = proxy.counts().since(before);
    copies.repaints = done;
    copies.putBytes = double(d.putBytes) / done;
    copies.shmPutBytes = double(d.shmPutBytes) / done;
    copies.copyBytes = double(d.copyBytes) / done;
    copies.puts = double(d.puts) / done;
    copies.shmPuts = double(d.shmPuts) / done;
    copies.copies = double(d.copies) / done;
  };
  const std::string error = startRuns(peer, c, home, picture, desk, proxy.display(), 1, 10s, hooks);
  if (!error.empty()) copies.error = error;
  return copies;
}

double Figures::median() const { return bench::median(firstFrameMs); }

double Figures::best() const {
  return firstFrameMs.empty() ? -1 : *std::min_element(firstFrameMs.begin(), firstFrameMs.end());
}

double Figures::worst() const {
  return firstFrameMs.empty() ? -1 : *std::max_element(firstFrameMs.begin(), firstFrameMs.end());
}

}  // namespace bench
