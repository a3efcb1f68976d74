// The connection's view of the screen: RandR's screen changes set the size
// Xlib keeps for the screen (DisplayWidth, DisplayHeight, and the size in
// millimetres) as they are read, turned back where the screen is turned a
// quarter, and stay queued for the event loop to pass over. The resizable
// server of the screen-growth tests turns no screen, so here another client
// sends the reports, laid out as the server sends them.
//
// The error trap: it keeps the first error of the requests made in its
// region, an inner trap's errors stay the inner trap's, it waits for the
// server only while a request of its region may be unanswered (counted at
// a proxy), another connection's errors are never its own, and an error of
// no trap's region is written to stderr once.

// NOTE: GoogleTest before Xlib, whose None and Bool macros break it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
// clang-format on
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "platform/x11/connection.h"
#include "tests/support/xproxy.h"
#include "tests/support/xserver.h"

namespace {

// RRScreenChangeNotify as the server sends it.
struct ScreenChange {
  std::uint8_t type, rotation;
  std::uint16_t sequence;
  std::uint32_t timestamp, configTimestamp, root, window;
  std::uint16_t sizeId, subpixelOrder, width, height, widthMm, heightMm;
};
static_assert(sizeof(ScreenChange) == 32);

struct Turn {
  const char* name;
  std::uint8_t rotation;  // RandR's: 1 upright, 2, 4, 8 a quarter each way round; 16, 32 mirrored
  bool across;            // whether the screen stands across the size reported
};

class ScreenChanges : public ::testing::TestWithParam<Turn> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    server_.exportDisplay();
    dpy_ = x11::display();
    ASSERT_NE(dpy_, nullptr) << x11::openError();
    other_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    if (other_) XCloseDisplay(other_);
    x11::close();
  }

  // Sends a screen change of `rotation` and that size to a window of the
  // connection's (an event sent to no one in particular goes to the
  // window's maker), and waits until the connection has read it.
  void report(std::uint8_t rotation, int width, int height, int widthMm, int heightMm) {
    int opcode = 0, events = 0, errors = 0;
    ASSERT_TRUE(XQueryExtension(other_, "RANDR", &opcode, &events, &errors));
    const Window root = DefaultRootWindow(dpy_);
    const Window target = XCreateSimpleWindow(dpy_, root, 0, 0, 1, 1, 0, 0, 0);
    XSync(dpy_, False);
    ScreenChange change{};
    change.type = std::uint8_t(events);
    change.rotation = rotation;
    change.root = change.window = std::uint32_t(root);
    change.width = std::uint16_t(width);
    change.height = std::uint16_t(height);
    change.widthMm = std::uint16_t(widthMm);
    change.heightMm = std::uint16_t(heightMm);
    char wire[32];
    std::memcpy(wire, &change, sizeof wire);
    xcb_send_event(XGetXCBConnection(other_), 0, xcb_window_t(target), 0, wire);
    XSync(other_, False);  // sent on to the connection before its own round trip's answer
    XSync(dpy_, False);
  }

  test::XServer server_;
  Display* dpy_ = nullptr;
  Display* other_ = nullptr;
};

TEST_P(ScreenChanges, SetTheScreensSizeAsItStands) {
  const Turn turn = GetParam();
  report(turn.rotation, 1000, 700, 250, 175);
  if (HasFatalFailure()) return;
  Screen* screen = DefaultScreenOfDisplay(dpy_);
  EXPECT_EQ(WidthOfScreen(screen), turn.across ? 700 : 1000);
  EXPECT_EQ(HeightOfScreen(screen), turn.across ? 1000 : 700);
  EXPECT_EQ(WidthMMOfScreen(screen), turn.across ? 175 : 250);
  EXPECT_EQ(HeightMMOfScreen(screen), turn.across ? 250 : 175);
  // The report itself waits in the queue, for the event loop to pass over.
  ASSERT_EQ(XPending(dpy_), 1);
  XEvent ev;
  XNextEvent(dpy_, &ev);
  EXPECT_TRUE(x11::noteEvent(ev));
}

INSTANTIATE_TEST_SUITE_P(Turns, ScreenChanges,
                         ::testing::Values(Turn{"upright", 1, false}, Turn{"quarter", 2, true},
                                           Turn{"half", 4, false}, Turn{"threeQuarters", 8, true},
                                           Turn{"quarterMirrored", 2 | 16, true}),
                         [](const auto& p) { return std::string(p.param.name); });

const std::string kMapFailed = "BadWindow (invalid Window parameter) in X_MapWindow";
const std::string kFreeFailed = "BadPixmap (invalid Pixmap parameter) in X_FreePixmap";

// The connection reached through a counting proxy, a second connection
// straight to the server, and the id of a window that no longer exists:
// mapping it fails with BadWindow, freeing it as a pixmap with BadPixmap.
class ErrorTraps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    ASSERT_TRUE(proxy_.ok()) << proxy_.error();
    setenv("DISPLAY", proxy_.display().c_str(), 1);
    dpy_ = x11::display();
    ASSERT_NE(dpy_, nullptr) << x11::openError();
    other_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(other_, nullptr);
    gone_ = XCreateSimpleWindow(other_, DefaultRootWindow(other_), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(other_, gone_);
    XSync(other_, False);
    XSync(dpy_, False);  // nothing of the start-up left unanswered
  }
  void TearDown() override {
    if (other_) XCloseDisplay(other_);
    x11::close();
  }

  // A request with a reply, which the call waits for.
  static void askGeometry(Display* dpy) {
    Window root = None;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(dpy, DefaultRootWindow(dpy), &root, &x, &y, &w, &h, &border, &depth);
  }

  // The replies the connection waits for in `work`.
  int roundTrips(const std::function<void()>& work) {
    proxy_.reset();
    work();
    return proxy_.counts().replies();
  }

  test::XServer server_;
  test::XProxy proxy_{server_.display()};
  Display* dpy_ = nullptr;
  Display* other_ = nullptr;
  Window gone_ = None;
};

TEST_F(ErrorTraps, KeepTheFirstErrorOfTheirRequestsAndStartAfreshAtEachSync) {
  testing::internal::CaptureStderr();
  {
    x11::ErrorTrap trap(dpy_);
    XMapWindow(dpy_, gone_);
    XFreePixmap(dpy_, gone_);
    XMapWindow(dpy_, gone_);
    EXPECT_EQ(trap.sync(), BadWindow);
    EXPECT_EQ(trap.text(), kMapFailed);
    EXPECT_EQ(trap.sync(), Success);  // taken: nothing new since
    XFreePixmap(dpy_, gone_);
    XMapWindow(dpy_, gone_);
    EXPECT_EQ(trap.sync(), BadPixmap);
    EXPECT_EQ(trap.text(), kFreeFailed);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // every one was the trap's
}

TEST_F(ErrorTraps, TakeTheErrorsOfTheirOwnRegionsOnly) {
  testing::internal::CaptureStderr();
  {
    SCOPED_TRACE("an inner trap's error, synced there");
    x11::ErrorTrap outer(dpy_);
    {
      x11::ErrorTrap inner(dpy_);
      XMapWindow(dpy_, gone_);
      EXPECT_EQ(inner.sync(), BadWindow);
    }
    EXPECT_EQ(outer.sync(), Success);
  }
  {
    SCOPED_TRACE("an inner trap's error, not synced there; then the outer's own");
    x11::ErrorTrap outer(dpy_);
    {
      x11::ErrorTrap inner(dpy_);
      XMapWindow(dpy_, gone_);
    }
    XFreePixmap(dpy_, gone_);
    EXPECT_EQ(outer.sync(), BadPixmap);
    EXPECT_EQ(outer.text(), kFreeFailed);
  }
  {
    SCOPED_TRACE("the outer's error, read while an inner trap waits");
    x11::ErrorTrap outer(dpy_);
    XMapWindow(dpy_, gone_);
    {
      x11::ErrorTrap inner(dpy_);
      EXPECT_EQ(inner.sync(), Success);
    }
    EXPECT_EQ(outer.sync(), BadWindow);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ErrorTraps, WaitForTheServerOnlyWhileARequestMayBeUnanswered) {
  struct Case {
    const char* name;
    std::function<void(Display*, Window)> work;
    int code;        // what the trap reports
    int roundTrips;  // of the sync, or of the trap's end
  };
  const Case cases[] = {
      {"nothing asked", [](Display*, Window) {}, Success, 0},
      {"a reply last", [](Display* d, Window w) { XMapWindow(d, w), askGeometry(d); }, BadWindow, 0},
      {"no reply last", [](Display* d, Window w) { XMapWindow(d, w); }, BadWindow, 1},
      {"a reply, then none", [](Display* d, Window w) { askGeometry(d), XMapWindow(d, w); }, BadWindow, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<x11::ErrorTrap> trap(std::in_place, dpy_);
    c.work(dpy_, gone_);
    int code = -1;
    EXPECT_EQ(roundTrips([&] { code = trap->sync(); }), c.roundTrips);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(roundTrips([&] { trap.reset(); }), 0);  // a synced trap ends at no cost
    // Ended without a sync: the end collects the errors, at the same cost.
    testing::internal::CaptureStderr();
    trap.emplace(dpy_);
    c.work(dpy_, gone_);
    EXPECT_EQ(roundTrips([&] { trap.reset(); }), c.roundTrips);
    XSync(dpy_, False);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

TEST_F(ErrorTraps, LeaveAnotherConnectionsErrorsAlone) {
  // The failing connection's requests are numbered past the other's, so
  // each of its errors falls in the other's trap by number alone.
  struct Case {
    const char* name;
    Display* failing;
    Display* bystander;
  };
  for (const Case& c : {Case{"ours fails", dpy_, other_}, Case{"the other fails", other_, dpy_}}) {
    SCOPED_TRACE(c.name);
    while (NextRequest(c.failing) <= NextRequest(c.bystander) + 1) XNoOp(c.failing);
    x11::ErrorTrap failing(c.failing);
    x11::ErrorTrap bystander(c.bystander);  // the innermost, asked first
    XMapWindow(c.failing, gone_);
    EXPECT_EQ(bystander.sync(), Success);
    EXPECT_EQ(failing.sync(), BadWindow);
    EXPECT_EQ(failing.text(), kMapFailed);
    EXPECT_EQ(bystander.sync(), Success);
  }
}

TEST_F(ErrorTraps, ReportAnErrorOfNoTrapsRegionOnStderrOnce) {
  struct Case {
    const char* name;
    std::function<void(Display* ours, Display* other, Window gone)> work;
  };
  const Case cases[] = {
      {"with no trap",
       [](Display* ours, Display*, Window gone) {
         XMapWindow(ours, gone);
         XSync(ours, False);
       }},
      {"made before the trap, read in it",
       [](Display* ours, Display*, Window gone) {
         XMapWindow(ours, gone);
         x11::ErrorTrap trap(ours);
         EXPECT_EQ(trap.sync(), Success);
       }},
      {"made after the trap",
       [](Display* ours, Display*, Window gone) {
         { x11::ErrorTrap trap(ours); }
         XMapWindow(ours, gone);
         XSync(ours, False);
       }},
      {"another connection's, while ours has a trap",
       [](Display* ours, Display* other, Window gone) {
         x11::ErrorTrap trap(ours);
         XMapWindow(other, gone);
         XSync(other, False);
         EXPECT_EQ(trap.sync(), Success);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    c.work(dpy_, other_, gone_);
    XSync(dpy_, False);
    XSync(other_, False);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "brackenfell: X error: " + kMapFailed + "\n");
  }
}

}  // namespace
