#pragma once
// One copy of a program for the benchmarks that run whole programs: this
// program, feh, sdl_peer, xlib_peer or xcb_peer, made ready in the case's folder and then
// started, so that only the start is timed. Ended (killed and reaped) with
// the object.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/desk.h"
#include "bench/support/pictures.h"
#include "tests/support/program.h"
#include "tests/support/xserver.h"

namespace bench {

enum class Peer { ours, feh, sdl, xlib, xcb };
const char* peerName(Peer p);
// The peers named in `programs` ("brackenfell,feh,..."), in the order
// above; feh only when `haveFeh`.
std::vector<Peer> selectedPeers(const std::string& programs, bool haveFeh);

// The benchmarks' screen: kScreenW × kScreenH at depth 24.
test::XServerOptions benchScreen();

// The middle value (the upper one of an even count); -1 for none.
double median(std::vector<double> v);

// The steady clock in ns.
std::uint64_t nowNs();

// Waits until the process has used no CPU for `quiet` and is asleep.
void waitIdle(pid_t pid, std::chrono::microseconds quiet = std::chrono::microseconds(1500));

// The window that repaints: the child of the top-level window for this
// program (picBox), xlib_peer and xcb_peer, the top-level window itself for the
// others.
Window paintedWindow(Desk& desk, Peer peer);

class Running {
 public:
  // `home` is the case's folder (the picture, a copy of this program and
  // copies of the peers). This program runs from a fresh folder with a copy
  // of it and of `picture`, unless `fromHome`: then from home's copy, as
  // the peers run from theirs.
  Running(Peer peer, const test::Program& home, const std::vector<std::uint8_t>& picture, const Case& c,
          bool fromHome = false);
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running();
  void start(const std::string& display);
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }

 private:
  std::unique_ptr<test::Program> ours_;
  std::vector<std::string> argv_;
  std::string errors_;
  pid_t pid_ = -1;
  std::string dir_;
};

// What startRuns() calls around each start.
struct StartHooks {
  std::function<void()> before;  // just before the launch (may be empty)
  // At the first correct frame, `ms` after the launch; `last` for the last start.
  std::function<void(Running& p, double ms, bool last)> shown;
};

// Starts `runs` copies of the program on `display` one after another, in
// the case's window on the desk: times each from launch to the first
// correct frame, and waits for its window to go before the next. Returns
// what went wrong, empty when every start showed the picture in `timeout`.
std::string startRuns(Peer peer, const Case& c, const test::Program& home, const std::vector<std::uint8_t>& picture,
                      Desk& desk, const std::string& display, int runs, std::chrono::milliseconds timeout,
                      const StartHooks& hooks);

}  // namespace bench
