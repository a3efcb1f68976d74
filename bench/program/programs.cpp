// The whole-program runs (programs.h).
//
// First frame: from process start to the first correct frame, polled from
// the desk. Per repaint: CPU time of the program and of the X server over
// --repaints exposures, each waited for (marker pixel back, then the
// program idle again) so none are coalesced. Then the peak RSS, and the
// context switches and CPU time over --idle seconds.

#include "bench/program/programs.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "tests/support/proc.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::uint64_t nowNs() {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// Context switches of every thread so far, voluntary and not.
long contextSwitches(pid_t pid) {
  return test::threadsStatus(pid, "voluntary_ctxt_switches:") + test::threadsStatus(pid, "nonvoluntary_ctxt_switches:");
}

// Waits until the process has used no CPU for `quiet` and is asleep.
void waitIdle(pid_t pid, std::chrono::microseconds quiet = 1500us) {
  std::uint64_t last = test::threadsCpuNs(pid);
  for (int i = 0; i < 2000; ++i) {
    std::this_thread::sleep_for(quiet);
    std::uint64_t now = test::threadsCpuNs(pid);
    if (now == last && test::procStat(pid).state == 'S') return;
    last = now;
  }
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& display, const std::string& errors) {
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    FILE* err = std::fopen(errors.c_str(), "w");
    if (err) dup2(fileno(err), 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// One copy of a program in the case's folder. Made ready first (for this
// program a fresh folder with a copy of it and of the picture), then
// started, so that only the start is timed.
class Running {
 public:
  Running(Peer peer, const test::Program& home, const std::vector<std::uint8_t>& picture, const Case& c) {
    if (peer == Peer::ours) {
      ours_ = std::make_unique<test::Program>(picture);
      dir_ = ours_->dir();
    } else if (peer == Peer::feh) {
      argv_ = {"feh", "--auto-zoom", "--scale-down", "-g", std::to_string(c.winW) + "x" + std::to_string(c.winH),
               "--no-menus", home.picturePath()};
      errors_ = home.dir() + "/feh-errors.txt";
      dir_ = home.dir();
    } else {
      argv_ = {home.dir() + "/sdl_peer", std::to_string(c.winW), std::to_string(c.winH)};
      errors_ = home.dir() + "/sdl-errors.txt";
      dir_ = home.dir();
    }
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() {
    if (ours_ || pid_ <= 0) return;  // the Program kills and reaps its own
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  void start(const std::string& display) {
    if (ours_) {
      ours_->start(display);
      pid_ = ours_->pid();
    } else {
      pid_ = spawn(argv_, display, errors_);
    }
  }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }

 private:
  std::unique_ptr<test::Program> ours_;
  std::vector<std::string> argv_;
  std::string errors_;
  pid_t pid_ = -1;
  std::string dir_;
};

// The window that repaints: picBox (the form's child) for us, the
// top-level window for the peers.
Window paintedWindow(Desk& desk, Peer peer) {
  Window top = desk.top_window();
  if (peer != Peer::ours) return top;
  std::vector<Window> kids = desk.client().children(top);
  return kids.empty() ? top : kids.front();
}

// Repaints: marker, exposure, marker gone (and, for the programs that read
// the file, the file opened), then the program idle again before the next.
// Then the peak RSS, then the idle figures: nothing is sent to the program.
void repaintAndIdle(Peer peer, const Running& p, Desk& desk, const test::XServer& server, const Options& o,
                    const PollCost& cost, Figures& f) {
  std::this_thread::sleep_for(200ms);
  waitIdle(p.pid());
  const Window target = paintedWindow(desk, peer);
  test::OpenCounter opens(p.dir());
  const std::uint64_t cpu0 = test::threadsCpuNs(p.pid()), srv0 = test::threadsCpuNs(server.pid());
  const long grabs0 = desk.grabs();
  const long faults0 = test::procStat(p.pid()).minorFaults;
  int done = 0;
  for (; done < o.repaints; ++done) {
    desk.drawMarker(target);
    desk.expose(target);
    const std::uint64_t t = nowNs();
    while (!desk.markerGone() && nowNs() - t < 5'000'000'000ull) std::this_thread::sleep_for(200us);
    if (peer != Peer::feh && !opens.waitFor(done + 1, 5s)) {
      f.error = "a repaint did not read the file";
      break;
    }
    waitIdle(p.pid());
  }
  if (done == 0) return;
  const double srv = double(test::threadsCpuNs(server.pid()) - srv0) - double(desk.grabs() - grabs0) * cost.grabNs -
                     double(done) * cost.markerNs;
  f.repaints = done;
  f.faults = double(test::procStat(p.pid()).minorFaults - faults0) / done;
  f.cpuMs = double(test::threadsCpuNs(p.pid()) - cpu0) * 1e-6 / done;
  f.serverMs = std::max(0.0, srv) * 1e-6 / done;
  f.peakKiB = test::procStatus(p.pid(), "VmHWM:");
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
  desk.setWindow(c.winW, c.winH);
  // feh fits the picture into the window keeping its shape; the others
  // stretch it over the whole window.
  desk.expectPicture(c.picW, c.picH, peer == Peer::feh);
  for (int run = 0; run < o.runs && f.error.empty(); ++run) {
    {
      Running p(peer, home, picture, c);
      desk.pump();
      const std::uint64_t t0 = nowNs();
      p.start(server.display());
      bool shown = false;
      while (nowNs() - t0 < 10'000'000'000ull) {
        desk.pump();
        if (desk.showsPicture()) {
          shown = true;
          break;
        }
        std::this_thread::sleep_for(100us);
      }
      if (!shown) {
        f.error = "no correct frame within 10 s";
        break;
      }
      f.firstFrameMs.push_back(double(nowNs() - t0) * 1e-6);
      if (run + 1 == o.runs) repaintAndIdle(peer, p, desk, server, o, cost, f);
    }
    // The program has gone with `p`; wait for its window to go too, so that
    // the next start is not judged by this one's pixels.
    const std::uint64_t t = nowNs();
    while (desk.top_window() != None && nowNs() - t < 5'000'000'000ull) {
      desk.pump();
      std::this_thread::sleep_for(1ms);
    }
    desk.pump();
  }
  return f;
}

const char* peerName(Peer p) { return p == Peer::ours ? "brackenfell" : p == Peer::feh ? "feh" : "sdl_peer"; }

double Figures::median() const {
  if (firstFrameMs.empty()) return -1;
  std::vector<double> v = firstFrameMs;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Figures::best() const {
  return firstFrameMs.empty() ? -1 : *std::min_element(firstFrameMs.begin(), firstFrameMs.end());
}

}  // namespace bench
