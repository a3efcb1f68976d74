// The first frame at the program's own size (own_size.h).

#include "bench/program/own_size.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "bench/program/programs.h"
#include "bench/support/desk.h"
#include "bench/support/pictures.h"
#include "bench/support/running.h"
#include "tests/support/program.h"
#include "tests/support/xclient.h"
#include "tests/support/xserver.h"

namespace bench {

namespace {

using namespace std::chrono_literals;

constexpr const char* kOurTitle = "Directdraw Windowed Mode Example";

// The second client: waits for a top-level window to appear (root
// substructure events, no redirect), then finds the titled one and polls
// its client area until it shows the picture.
class Spotter {
 public:
  explicit Spotter(const std::string& display) : x_(display) {
    if (!x_.ok()) return;
    XSelectInput(x_.dpy(), DefaultRootWindow(x_.dpy()), SubstructureNotifyMask);
    XSync(x_.dpy(), False);
  }
  bool ok() const { return x_.ok(); }

  // The client window titled `title` once it shows the picture; None when
  // `timeout` passes first.
  Window waitForPicture(const std::string& title, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!mapSeen() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{ConnectionNumber(x_.dpy()), POLLIN, 0};
      poll(&p, 1, 10);
    }
    Window w = None;
    long grabs = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (w == None) {
        std::vector<Window> found = x_.findByTitle(title);
        if (!found.empty()) w = found.front();
      }
      if (w != None) {
        const test::Geometry g = x_.geometry(w);
        if (g.mapped && showsPictureAt(x_, g.x, g.y, g.width, g.height, grabs)) return w;
      }
      std::this_thread::sleep_for(100us);
    }
    return None;
  }

  // The window's top level: its frame under a window manager.
  Window topLevel(Window w) { return w == None ? None : x_.topLevel(w); }
  // Waits until that top level is gone, and drops the events it left.
  void waitGone(Window top) {
    if (top != None) x_.waitGone(top, 10s);
    XSync(x_.dpy(), True);
  }

 private:
  // Whether a window has been mapped on the root since the last call.
  bool mapSeen() {
    bool seen = false;
    while (XPending(x_.dpy())) {
      XEvent ev;
      XNextEvent(x_.dpy(), &ev);
      seen = seen || ev.type == MapNotify;
    }
    return seen;
  }

  test::XClient x_;
};

// One start of `peer`: launch to first correct frame, in ms; negative when
// it did not come. Returns once the program and its window are gone.
double startOnce(Peer peer, const Case& c, const test::Program& home, const std::vector<std::uint8_t>& picture,
                 Spotter& spotter, const std::string& display) {
  double ms = -1;
  Window top = None;
  {
    Running p(peer, home, picture, c, true);
    const std::uint64_t t0 = nowNs();
    p.start(display);
    const Window w = spotter.waitForPicture(peer == Peer::ours ? kOurTitle : peerName(peer), 10s);
    if (w != None) ms = double(nowNs() - t0) * 1e-6;
    top = spotter.topLevel(w);
  }
  spotter.waitGone(top);
  return ms;
}

struct OwnSizeRun {
  std::string windowManager;  // "" for none
  Figures ours, xlib, xcb;
  Figures& of(Peer peer) { return peer == Peer::ours ? ours : peer == Peer::xlib ? xlib : xcb; }
};

// The three programs started by turns `runs` times each on a server of their own.
OwnSizeRun runOn(const std::string& wm, const Case& c, const test::Program& home,
                 const std::vector<std::uint8_t>& picture, int runs) {
  OwnSizeRun r;
  r.windowManager = wm;
  test::XServerOptions so = benchScreen();
  so.windowManager = wm;
  test::XServer server(so);
  if (!server.ok()) {
    r.ours.error = r.xlib.error = r.xcb.error = server.error();
    return r;
  }
  Spotter spotter(server.display());
  if (!spotter.ok()) {
    r.ours.error = r.xlib.error = r.xcb.error = "the second client cannot connect";
    return r;
  }
  for (int run = 0; run < runs; ++run)
    for (Peer peer : {Peer::ours, Peer::xlib, Peer::xcb}) {
      Figures& f = r.of(peer);
      const double ms = startOnce(peer, c, home, picture, spotter, server.display());
      if (ms < 0) f.error = "no correct frame within 10 s";
      else f.firstFrameMs.push_back(ms);
    }
  return r;
}

// One server with no window manager, and one under openbox when it is installed.
std::vector<OwnSizeRun> measureOwnSize(const Case& c, const test::Program& home,
                                       const std::vector<std::uint8_t>& picture, int runs) {
  std::vector<OwnSizeRun> all;
  all.push_back(runOn("", c, home, picture, runs));
  if (test::haveProgram("openbox")) all.push_back(runOn("openbox", c, home, picture, runs));
  else std::printf("openbox is not installed: its rows are left out\n");
  return all;
}

void print(const Case& c, const std::vector<OwnSizeRun>& all) {
  std::printf("\nFirst frame at the program's own size (312x213 with a child), %s, %zu starts each:\n", c.name,
              all.empty() ? std::size_t(0) : all.front().ours.firstFrameMs.size());
  for (const OwnSizeRun& r : all) {
    const char* wm = r.windowManager.empty() ? "no window manager" : r.windowManager.c_str();
    const double ratio = r.ours.median() / r.xlib.median();
    const bool known = r.ours.median() > 0 && r.xlib.median() > 0;
    std::printf("  %-18s brackenfell %6.1f ms (min %6.1f, max %6.1f)  xlib_peer %6.1f ms (min %6.1f)  xcb_peer %6.1f ms "
                "(min %6.1f)\n",
                wm, r.ours.median(), r.ours.best(), r.ours.worst(), r.xlib.median(), r.xlib.best(), r.xcb.median(),
                r.xcb.best());
    std::printf("  %-18s its slowest start / its median %6.2f  (<= 1.5)\n", wm, r.ours.worst() / r.ours.median());
    std::printf("  %-18s first frame / xlib_peer's %6.2f  (<= 1.25) %s   [min %.2f]%s%s\n", wm, ratio,
                !known ? "n/a" : ratio <= 1.25 ? "met" : "NOT MET", r.ours.best() / r.xlib.best(),
                r.ours.error.empty() && r.xlib.error.empty() ? "" : "  ",
                (r.ours.error + " " + r.xlib.error).c_str());
    std::printf("  %-18s first frame / xcb_peer's  %6.2f  (the floor)   [min %.2f]%s%s\n", wm,
                r.ours.median() / r.xcb.median(), r.ours.best() / r.xcb.best(), r.xcb.error.empty() ? "" : "  ",
                r.xcb.error.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

void runOwnSize(const std::string& xlibPeer, const std::string& xcbPeer, int runs, int pictureCase) {
  const Case& c = kCases[pictureCase];
  const std::vector<std::uint8_t> picture = makePicture(c);
  test::Program home(picture);
  std::filesystem::copy_file(xlibPeer, home.dir() + "/xlib_peer");
  std::filesystem::copy_file(xcbPeer, home.dir() + "/xcb_peer");
  print(c, measureOwnSize(c, home, picture, runs));
}

}  // namespace bench
