// The resize-drag benchmark: how the program's window looks while it is
// dragged to new sizes. On a private Xvfb (1920×1080×24), with no window
// manager and then under openbox, it starts the program (and feh, as a
// peer) with a 24-bit 1920×1080 picture, finds its top-level window by
// _NET_WM_PID, and, from a second client, resizes it --steps times at
// 60 Hz, from 800×450 to 1600×900 or back (the drags take turns). With no
// window manager the second client resizes the window itself
// (ConfigureWindow); under openbox it asks the window manager with
// _NET_MOVERESIZE_WINDOW sent to the root, as a pager does (openbox
// honours it, and resizes its frame and the client together).
//
// Every step but the last is captured twice with GetImage on the window
// (its client area, children included): at once after the resize (the
// second client synced, so the server has done the resize, or under
// openbox has passed it on), and 3 ms before the next step is due. After
// the last one it captures as fast as it can until the frame settles. It
// reports
//   grey after / grey late   the share of captures in which any pixel is
//                            the form's background grey, 0xF0F0F0
//   settle ms                from the last resize (sent) to the settled frame:
//                            the first capture of a picture that then
//                            stays the same for 16 ms, at the final size,
//                            with no grey (median over --drags drags)
//
//   build/bench/resize/resize_bench [--quick] [--drags=N] [--steps=N]
//                                   [--programs=brackenfell,feh] [--wm=none,openbox]

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/args.h"
#include "bench/support/pictures.h"
#include "bench/support/running.h"
#include "tests/support/program.h"
#include "tests/support/xclient.h"
#include "tests/support/xserver.h"

using namespace bench;
using namespace std::chrono_literals;

namespace {

constexpr Case kPicture = kCases[0];  // 24-bit 1920x1080
constexpr std::uint32_t kGrey = 0xF0F0F0;
constexpr int kSmallW = 800, kSmallH = 450, kLargeW = 1600, kLargeH = 900;
constexpr auto kStep = std::chrono::microseconds(16667);  // 60 Hz
constexpr auto kSettled = 16ms;

struct Options {
  int drags = 5, steps = 200;
  std::string programs = "brackenfell,feh";
  std::string wms = "none,openbox";
};

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) { return optionValue(a, name); };
    if (a == "--quick") {
      o.drags = 2;
      o.steps = 60;
    } else if (auto drags = value("drags")) {
      o.drags = std::max(1, std::atoi(drags->c_str()));
    } else if (auto steps = value("steps")) {
      o.steps = std::max(2, std::atoi(steps->c_str()));
    } else if (auto programs = value("programs")) {
      o.programs = *programs;
    } else if (auto wms = value("wm")) {
      o.wms = *wms;
    } else {
      std::fprintf(stderr, "resize_bench: unknown option %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

// Errors of GetImage on a window that is being resized (or gone) are
// failed captures, not the end of the run.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

struct Capture {
  int w = 0, h = 0;
  std::vector<std::uint32_t> pixels;  // empty when it failed
  bool grey() const {
    for (std::uint32_t p : pixels)
      if ((p & 0xFFFFFF) == kGrey) return true;
    return false;
  }
};

// The second client: finds, resizes and captures the window.
class Dragger {
 public:
  Dragger(const std::string& display, bool windowManager) : x_(display), wm_(windowManager) {
    if (x_.ok()) {
      dpy_ = x_.dpy();
      moveResize_ = XInternAtom(dpy_, "_NET_MOVERESIZE_WINDOW", False);
    }
  }
  bool ok() const { return dpy_ != nullptr; }
  test::XClient& client() { return x_; }

  // The client window whose _NET_WM_PID is `pid` (a child of the root, or
  // of a frame under a window manager) once it is viewable; None at the
  // deadline.
  Window waitForPid(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (Window top : x_.children(DefaultRootWindow(dpy_))) {
        std::vector<Window> candidates = {top};
        for (Window w : x_.children(top)) candidates.push_back(w);
        for (Window w : candidates) {
          const std::vector<long> p = x_.cardinals(w, "_NET_WM_PID");
          if (!p.empty() && p[0] == pid && x_.geometry(w).mapped) return w;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    return None;
  }

  void resize(Window w, int width, int height) {
    if (!wm_) {
      XResizeWindow(dpy_, w, unsigned(width), unsigned(height));
    } else {
      // Gravity 1 (north-west): the top-left corner stays; width and height
      // given (bits 10 and 11); from a pager (2 in bits 12-15).
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = w;
      e.xclient.message_type = moveResize_;
      e.xclient.format = 32;
      e.xclient.data.l[0] = 1 | (1 << 10) | (1 << 11) | (2 << 12);
      e.xclient.data.l[3] = width;
      e.xclient.data.l[4] = height;
      XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
    XSync(dpy_, False);
  }

  void place(Window w) {
    // Under a window manager the frame is placed, from its own top-left.
    XMoveWindow(dpy_, wm_ ? x_.topLevel(w) : w, 20, 20);
    XSync(dpy_, False);
  }

  // The window's contents at its current size.
  Capture capture(Window w) {
    Capture c;
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    if (!XGetGeometry(dpy_, w, &root, &x, &y, &width, &height, &border, &depth)) return c;
    c.w = int(width);
    c.h = int(height);
    XImage* im = XGetImage(dpy_, w, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!im) return c;
    c.pixels.resize(std::size_t(width) * height);
    if (im->bits_per_pixel == 32) {
      for (unsigned row = 0; row < height; ++row)
        std::memcpy(c.pixels.data() + std::size_t(row) * width, im->data + std::size_t(row) * std::size_t(im->bytes_per_line),
                    std::size_t(width) * 4);
    } else {
      for (unsigned row = 0; row < height; ++row)
        for (unsigned col = 0; col < width; ++col)
          c.pixels[std::size_t(row) * width + col] = std::uint32_t(XGetPixel(im, int(col), int(row)));
    }
    XDestroyImage(im);
    return c;
  }

 private:
  test::XClient x_;
  Display* dpy_ = nullptr;
  bool wm_;
  Atom moveResize_ = None;
};

// Captures until the window shows one picture at w × h with no grey for
// kSettled; the time it first showed it, or nothing at the timeout.
std::optional<std::chrono::steady_clock::time_point> settle(Dragger& d, Window w, int width, int height,
                                                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  Capture last;
  std::chrono::steady_clock::time_point since{};
  bool have = false;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto t = std::chrono::steady_clock::now();
    Capture c = d.capture(w);
    const bool good = c.w == width && c.h == height && !c.pixels.empty() && !c.grey();
    if (!good) {
      have = false;
    } else if (!have || c.pixels != last.pixels) {
      have = true;
      since = t;
      last = std::move(c);
    } else if (t - since >= kSettled) {
      return since;
    }
  }
  return std::nullopt;
}

struct Result {
  long captures[2] = {0, 0}, grey[2] = {0, 0};  // at once after the resize, and late
  long failed = 0;
  std::vector<double> settleMs;
  std::string error;
};

Result drag(Peer peer, const std::string& display, bool wm, const test::Program& home,
            const std::vector<std::uint8_t>& picture, const Options& o) {
  Result r;
  Dragger d(display, wm);
  if (!d.ok()) {
    r.error = "the second client cannot connect";
    return r;
  }
  Running p(peer, home, picture, kPicture, true);
  p.start(display);
  const Window w = d.waitForPid(p.pid(), 10s);
  if (w == None) {
    r.error = "no window with the program's _NET_WM_PID";
    return r;
  }
  d.place(w);
  d.resize(w, kSmallW, kSmallH);
  if (!settle(d, w, kSmallW, kSmallH, 10s)) {
    r.error = "the first frame did not settle";
    return r;
  }
  for (int drag = 0; drag < o.drags; ++drag) {
    const bool grow = drag % 2 == 0;
    auto next = std::chrono::steady_clock::now();
    int width = 0, height = 0;
    for (int i = 0; i < o.steps; ++i) {
      const int k = grow ? i + 1 : o.steps - 1 - i;  // grow: to the large size; shrink: back to the small one
      width = kSmallW + (kLargeW - kSmallW) * k / o.steps;
      height = kSmallH + (kLargeH - kSmallH) * k / o.steps;
      std::this_thread::sleep_until(next);
      if (i + 1 == o.steps) break;  // the last one is timed below
      d.resize(w, width, height);
      const Capture after = d.capture(w);
      next += kStep;
      std::this_thread::sleep_until(next - 3ms);
      const Capture late = d.capture(w);
      for (int when : {0, 1}) {
        const Capture& c = when == 0 ? after : late;
        if (c.pixels.empty()) {
          ++r.failed;
          continue;
        }
        ++r.captures[when];
        if (c.grey()) ++r.grey[when];
      }
    }
    const auto last = std::chrono::steady_clock::now();
    d.resize(w, width, height);
    const auto settled = settle(d, w, width, height, 10s);
    if (!settled) {
      r.error = "a drag's last frame did not settle within 10 s";
      return r;
    }
    r.settleMs.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(*settled - last).count()));
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) return 2;
  XSetErrorHandler(ignoreErrors);
  const std::vector<std::uint8_t> picture = makePicture(kPicture);
  test::Program home(picture);
  const std::vector<Peer> peers = selectedPeers(o.programs, test::haveProgram("feh"));
  std::printf("resize drags on Xvfb 1920x1080x24: %d drags of %d resizes at 60 Hz between %dx%d and %dx%d, a %s "
              "picture;\n"
              "each step captured at once after the resize and 3 ms before the next; grey = any pixel 0x%06X;\n"
              "settle: last resize to the first capture of a frame that stays for 16 ms at the final size with no "
              "grey (median over the drags)\n\n",
              o.drags, o.steps, kSmallW, kSmallH, kLargeW, kLargeH, "24-bit 1920x1080", kGrey);
  std::printf("%-18s %-12s %9s %12s %12s %10s %10s\n", "window manager", "program", "captures", "grey after",
              "grey late", "settle ms", "(max)");
  for (const char* wm : {"none", "openbox"}) {
    if (o.wms.find(wm) == std::string::npos) continue;
    const bool withWm = std::string(wm) != "none";
    if (withWm && !test::haveProgram(wm)) {
      std::printf("%s is not installed: its rows are left out\n", wm);
      continue;
    }
    test::XServerOptions so = benchScreen();
    if (withWm) so.windowManager = wm;
    test::XServer server(so);
    if (!server.ok()) {
      std::fprintf(stderr, "resize_bench: %s\n", server.error().c_str());
      return 1;
    }
    for (Peer peer : peers) {
      if (peer != Peer::ours && peer != Peer::feh) continue;
      const Result r = drag(peer, server.display(), withWm, home, picture, o);
      auto share = [&](int when) { return 100.0 * double(r.grey[when]) / double(std::max(1L, r.captures[when])); };
      const double worst = r.settleMs.empty() ? -1 : *std::max_element(r.settleMs.begin(), r.settleMs.end());
      std::printf("%-18s %-12s %9ld %11.1f%% %11.1f%% %10.1f %10.1f%s%s%s\n", wm, peerName(peer),
                  r.captures[0] + r.captures[1], share(0), share(1), median(r.settleMs), worst,
                  r.failed ? ("  (" + std::to_string(r.failed) + " captures failed)").c_str() : "",
                  r.error.empty() ? "" : "  ", r.error.c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
