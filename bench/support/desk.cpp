// The benchmark's window manager and pixel poller (desk.h).

#include "bench/support/desk.h"

#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/support/pictures.h"
#include "tests/support/proc.h"
#include "tests/support/wait.h"

namespace bench {

namespace {

// Each channel within 3 of the other's.
bool near(std::uint32_t a, std::uint32_t b) {
  // Compares the low three bytes and ignores the top one. 0x102030 matches 0x132030, where one
  // channel differs by 3, but not 0x142030.
  for (int s = 0; s < 24; s += 8)
    if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 3) return false;
  return true;
}

}  // namespace

Desk::Desk(const std::string& display) : x_(display) {
  if (!x_.ok()) return;
  dpy_ = x_.dpy();
  // Redirecting the root's children makes this client the window manager: other clients' map and
  // configure requests arrive in pump() as events instead of being carried out.
  XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureRedirectMask | SubstructureNotifyMask);
  // Makes sure the server has the selection before the constructor returns, and so before a
  // program started later can map a window.
  XSync(dpy_, False);
  gc_ = XCreateGC(dpy_, DefaultRootWindow(dpy_), 0, nullptr);
}

void Desk::setWindow(int w, int h) {
  w_ = w;
  h_ = h;
  // Centred on the server's screen, whatever its size.
  const int screen = DefaultScreen(dpy_);
  // On a 1920x1080 screen a 1280x720 window lands at 320, 180.
  left_ = (DisplayWidth(dpy_, screen) - w) / 2;
  top_ = (DisplayHeight(dpy_, screen) - h) / 2;
  // Resets the picture to the whole window, so a call to expectPicture with keepAspect has to come
  // after this one.
  expectPicture(w, h, false);
}

// Handles what has arrived and never waits for more. A managed window is mapped only from here, so
// anything that waits for one has to keep calling this.
void Desk::pump() {
  while (XPending(dpy_)) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    switch (ev.type) {
      case MapRequest:
        // Placed before it is mapped, so it first appears at its final size.
        XMoveResizeWindow(dpy_, ev.xmaprequest.window, left_, top_, unsigned(w_), unsigned(h_));
        XMapWindow(dpy_, ev.xmaprequest.window);
        requested_ = ev.xmaprequest.window;
        break;
      case ConfigureRequest: {
        Window w = ev.xconfigurerequest.window;
        XMoveResizeWindow(dpy_, w, left_, top_, unsigned(w_), unsigned(h_));
        // The size it asked for may be refused: tell it what it has, as
        // a window manager must.
        XEvent reply{};
        reply.xconfigure.type = ConfigureNotify;
        reply.xconfigure.event = w;
        reply.xconfigure.window = w;
        reply.xconfigure.x = left_;
        reply.xconfigure.y = top_;
        reply.xconfigure.width = w_;
        reply.xconfigure.height = h_;
        // Sent by hand because the server reports nothing when the move and resize leave the
        // window as it was.
        XSendEvent(dpy_, w, False, StructureNotifyMask, &reply);
        break;
      }
      case MapNotify:
        // Override-redirect windows also raise MapNotify without a request; the comparison keeps
        // them from being taken for the program's window.
        if (ev.xmap.window == requested_) mapped_ = requested_;
        break;
      case DestroyNotify:
        if (ev.xdestroywindow.window == mapped_) mapped_ = None;
        if (ev.xdestroywindow.window == requested_) requested_ = None;
        break;
      default:
        break;
    }
  }
  XFlush(dpy_);
}

void Desk::expectPicture(int picW, int picH, bool keepAspect) {
  px_ = 0;
  py_ = 0;
  pw_ = w_;
  ph_ = h_;
  if (!keepAspect) return;
  // Cross-multiplied in 64 bits to compare the shapes without rounding. A 1000x1000 picture in a
  // 1280x720 window gives 1,280,000 > 720,000, so the height limits it: 720x720, with px_ at 280.
  if (std::int64_t(w_) * picH > std::int64_t(h_) * picW) pw_ = int(std::int64_t(h_) * picW / picH);
  else ph_ = int(std::int64_t(w_) * picH / picW);
  px_ = (w_ - pw_) / 2;
  py_ = (h_ - ph_) / 2;
}

bool Desk::showsPicture() {
  return mapped_ && showsPictureAt(x_, left_ + px_, top_ + py_, pw_, ph_, grabs_);
}

bool Desk::waitForPicture(std::chrono::milliseconds timeout) {
  return test::waitUntil(
      [&] {
        pump();
        return showsPicture();
      },
      timeout, std::chrono::microseconds(100));
}

// Ends when the window is destroyed; unmapping it is not enough, as only DestroyNotify clears
// mapped_.
void Desk::waitTopGone(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (mapped_ != None && std::chrono::steady_clock::now() < deadline) {
    pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pump();
}

bool Desk::waitMarkerGone(std::chrono::milliseconds timeout) {
  return test::waitUntil([&] { return markerGone(); }, timeout, std::chrono::microseconds(200));
}

// Coordinates are relative to the window here, while markerGone() adds the window's position on
// the screen. The 4x4 square covers the one pixel read there.
void Desk::drawMarker(Window target) {
  XSetForeground(dpy_, gc_, kMarker);
  XFillRectangle(dpy_, target, gc_, markerX() - 2, markerY() - 2, 4, 4);
}

bool Desk::markerGone() {
  std::vector<std::uint32_t> p = x_.grab(left_ + markerX(), top_ + markerY(), 1, 1);
  ++grabs_;
  // The marker sits on column 8 of block row 4, so it is gone when that block's colour is back. A
  // failed grab counts as not gone.
  return p.size() == 1 && near(p[0], palette()[std::size_t(4 * kBlocksX + 8)]);
}

void Desk::expose(Window target) {
  // Zero width and height reach to the window's edges, and True asks for the Expose event that
  // makes the program repaint.
  XClearArea(dpy_, target, 0, 0, 0, 0, True);
  XFlush(dpy_);
}

// (2b + 1) / 2n of the width is the middle of block b out of n. Were there 16 blocks across 1280
// pixels, block 8 would span 640 to 720 and this would give 680.
int Desk::markerX() const { return px_ + (2 * 8 + 1) * pw_ / (2 * kBlocksX); }
int Desk::markerY() const { return py_ + (2 * 4 + 1) * ph_ / (2 * kBlocksY); }

bool showsPictureAt(test::XClient& x, int left, int top, int w, int h, long& grabs) {
  const std::vector<std::uint32_t> pal = palette();
  // Three one-pixel strips stand for the whole picture, which keeps each poll small. Samples are
  // taken mid-block, away from edges that scaling may blend.
  for (int by : {1, 4, 7}) {
    const int y = top + (2 * by + 1) * h / (2 * kBlocksY);
    std::vector<std::uint32_t> row = x.grab(left, y, w, 1);
    ++grabs;
    if (row.size() != std::size_t(w)) return false;
    for (int bx = 0; bx < kBlocksX; ++bx)
      if (!near(row[std::size_t((2 * bx + 1) * w / (2 * kBlocksX))], pal[std::size_t(by * kBlocksX + bx)]))
        return false;
  }
  return true;
}

// With no background the server paints nothing of its own on an exposure, and override-redirect
// keeps the window from being redirected to the desk.
Window bareWindow(Display* dpy, int x, int y, int w, int h) {
  XSetWindowAttributes a{};
  a.background_pixmap = None;
  a.override_redirect = True;
  return XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                       CopyFromParent, CWBackPixmap | CWOverrideRedirect, &a);
}

PollCost calibrate(Desk& desk, pid_t server) {
  Display* dpy = desk.dpy();
  // The marker's position derives from this size. It stays set afterwards, so a caller must set
  // its own window before measuring.
  desk.setWindow(1280, 720);
  Window w = bareWindow(dpy, desk.left(), desk.top(), 1280, 720);
  XMapWindow(dpy, w);
  XSync(dpy, False);
  PollCost cost;
  constexpr int n = 2000;
  std::uint64_t before = test::threadsCpuNs(server);
  for (int i = 0; i < n; ++i) desk.markerGone();
  cost.grabNs = double(test::threadsCpuNs(server) - before) / n;
  before = test::threadsCpuNs(server);
  for (int i = 0; i < n; ++i) {
    desk.drawMarker(w);
    desk.expose(w);
    // Waits until the server has done the drawing, so its CPU time falls inside the measured span.
    // The round trip itself is part of markerNs.
    XSync(dpy, False);
  }
  cost.markerNs = double(test::threadsCpuNs(server) - before) / n;
  XDestroyWindow(dpy, w);
  XSync(dpy, False);
  return cost;
}

}  // namespace bench
