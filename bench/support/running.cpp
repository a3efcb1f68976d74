// The benchmarks' running programs (running.h).

#include "bench/support/running.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/proc.h"

namespace bench {

namespace {

// Returns the child's pid at once, without learning whether the exec worked. A failed fork gives
// -1, which ~Running() skips.
pid_t spawn(const std::vector<std::string>& argv, const std::string& display, const std::string& errors) {
  pid_t pid = fork();
  if (pid == 0) {
    // The signal setting survives the exec, so a benchmark that dies early leaves no program
    // running on the display.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    FILE* err = std::fopen(errors.c_str(), "w");
    if (err) dup2(fileno(err), 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which would otherwise run or be written twice.
    _exit(127);
  }
  return pid;
}

}  // namespace

// These names are also what selectedPeers() searches for and, for the xlib and xcb peers, the file
// name that Running starts, so they must match the binaries.
const char* peerName(Peer p) {
  switch (p) {
    case Peer::ours:
      return "brackenfell";
    case Peer::feh:
      return "feh";
    case Peer::sdl:
      return "sdl_peer";
    case Peer::xlib:
      return "xlib_peer";
    case Peer::xcb:
      return "xcb_peer";
  }
  return "?";
}

// Matches by substring, so the separator is free but the name must be whole: "sdl_peer" selects
// the SDL peer, "sdl" does not.
std::vector<Peer> selectedPeers(const std::string& programs, bool haveFeh) {
  std::vector<Peer> peers;
  for (Peer p : {Peer::ours, Peer::feh, Peer::sdl, Peer::xlib, Peer::xcb})
    if (programs.find(peerName(p)) != std::string::npos && (p != Peer::feh || haveFeh)) peers.push_back(p);
  return peers;
}

test::XServerOptions benchScreen() {
  test::XServerOptions so;
  so.width = kScreenW;
  so.height = kScreenH;
  return so;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  // For {4, 1, 3, 2} the sorted index is 4 / 2 = 2, which gives 3.
  return v[v.size() / 2];
}

std::uint64_t nowNs() {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
}

void waitIdle(pid_t pid, std::chrono::microseconds quiet) {
  std::uint64_t last = test::threadsCpuNs(pid);
  // Bounded: after 2000 rounds, about 3 s at the default `quiet`, it returns even if the process
  // is still busy.
  for (int i = 0; i < 2000; ++i) {
    std::this_thread::sleep_for(quiet);
    std::uint64_t now = test::threadsCpuNs(pid);
    // Unchanged CPU time alone is not enough: a process waiting for a disk or for its turn on a
    // core uses none either, but is not in state S.
    if (now == last && test::procStat(pid).state == 'S') return;
    last = now;
  }
}

Window paintedWindow(Desk& desk, Peer peer) {
  Window top = desk.top_window();
  if (peer != Peer::ours && peer != Peer::xlib && peer != Peer::xcb) return top;
  std::vector<Window> kids = desk.client().children(top);
  // Without a child yet, the top-level window stands in for it.
  return kids.empty() ? top : kids.front();
}

// Only prepares; nothing runs until start(). `ours_` is set just for the fresh-folder case, and
// start() and the destructor use it to tell who owns the process.
Running::Running(Peer peer, const test::Program& home, const std::vector<std::uint8_t>& picture, const Case& c,
                 bool fromHome) {
  if (peer == Peer::ours && fromHome) {
    argv_ = {home.dir() + "/brackenfell"};
    errors_ = home.dir() + "/brackenfell-errors.txt";
    dir_ = home.dir();
  } else if (peer == Peer::ours) {
    ours_ = std::make_unique<test::Program>(picture);
    dir_ = ours_->dir();
  } else if (peer == Peer::feh) {
    argv_ = {"feh", "--auto-zoom", "--scale-down", "-g", std::to_string(c.winW) + "x" + std::to_string(c.winH),
             "--no-menus", home.picturePath()};
    errors_ = home.dir() + "/feh-errors.txt";
    dir_ = home.dir();
  } else if (peer == Peer::sdl) {
    argv_ = {home.dir() + "/sdl_peer", std::to_string(c.winW), std::to_string(c.winH)};
    errors_ = home.dir() + "/sdl-errors.txt";
    dir_ = home.dir();
  } else {
    const std::string name = peerName(peer);
    argv_ = {home.dir() + "/" + name};
    errors_ = home.dir() + "/" + name + "-errors.txt";
    dir_ = home.dir();
  }
}

Running::~Running() {
  if (ours_ || pid_ <= 0) return;  // the Program kills and reaps its own
  ::kill(pid_, SIGKILL);
  // Blocks until the killed process is reaped, so no zombie is left behind.
  waitpid(pid_, nullptr, 0);
}

void Running::start(const std::string& display) {
  if (ours_) {
    ours_->start(display);
    pid_ = ours_->pid();
  } else {
    pid_ = spawn(argv_, display, errors_);
  }
}

std::string startRuns(Peer peer, const Case& c, const test::Program& home, const std::vector<std::uint8_t>& picture,
                      Desk& desk, const std::string& display, int runs, std::chrono::milliseconds timeout,
                      const StartHooks& hooks) {
  // Must precede the first start, since the desk applies this size when the window asks to be
  // mapped.
  desk.setWindow(c.winW, c.winH);
  // feh fits the picture into the window keeping its shape; the others
  // stretch it over the whole window.
  desk.expectPicture(c.picW, c.picH, peer == Peer::feh);
  for (int run = 0; run < runs; ++run) {
    {
      Running p(peer, home, picture, c);
      // Handles events already queued before the clock starts, so they are not counted in the
      // launch.
      desk.pump();
      if (hooks.before) hooks.before();
      const std::uint64_t t0 = nowNs();
      p.start(display);
      // Returning here destroys `p`, which ends the program; `shown` is not called for this run.
      if (!desk.waitForPicture(timeout))
        return "no correct frame within " + std::to_string(timeout.count() / 1000) + " s";
      // The time is taken before the hook is entered, so the hook's own work is not counted, and
      // the program is still running inside it. Unlike `before`, `shown` must be set: calling an
      // empty std::function throws.
      hooks.shown(p, double(nowNs() - t0) * 1e-6, run + 1 == runs);
    }
    // The program has gone with `p`; wait for its window to go too, so that
    // the next start is not judged by this one's pixels.
    desk.waitTopGone(std::chrono::seconds(10));
  }
  return {};
}

}  // namespace bench
