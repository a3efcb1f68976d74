// The connection's view of the screen: RandR's screen changes give the
// size the connection keeps for the screen (screenSize), turned back where
// the screen is turned a quarter; another client's are not taken.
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
#include "platform/x11/events.h"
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

TEST(ScreenChanges, GiveTheScreensSizeAsItStands) {
  struct Turn {
    const char* name;
    unsigned rotation;  // RandR's: 1 upright, 2, 4, 8 a quarter each way round; 16, 32 mirrored
    bool across;        // whether the screen stands across the size reported
  };
  for (const Turn& turn : {Turn{"upright", 1, false}, Turn{"quarter", 2, true}, Turn{"half", 4, false},
                           Turn{"threeQuarters", 8, true}, Turn{"quarterMirrored", 2 | 16, true}}) {
    SCOPED_TRACE(turn.name);
    const x11::ScreenSize size = x11::detail::turnedSize(turn.rotation, 1000, 700);
    EXPECT_EQ(size.width, turn.across ? 700 : 1000);
    EXPECT_EQ(size.height, turn.across ? 1000 : 700);
  }
}

// Another client's report of a screen change, sent to a window of the
// connection's, changes nothing and is not queued for the event loop: the
// screen's size is the server's to tell. (The real reports are followed
// in the dx7 tests, on a server whose screen grows.)
TEST(ScreenChanges, ASentReportIsNotTaken) {
  test::XServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.exportDisplay();
  Display* dpy = x11::display();
  ASSERT_NE(dpy, nullptr) << x11::openError();
  Display* other = XOpenDisplay(server.display().c_str());
  ASSERT_NE(other, nullptr);
  const x11::ScreenSize before = x11::screenSize();
  int opcode = 0, events = 0, errors = 0;
  ASSERT_TRUE(XQueryExtension(other, "RANDR", &opcode, &events, &errors));
  const Window root = DefaultRootWindow(dpy);
  const Window target = XCreateSimpleWindow(dpy, root, 0, 0, 1, 1, 0, 0, 0);
  XSync(dpy, False);
  ScreenChange change{};
  change.type = std::uint8_t(events);
  change.rotation = 1;
  change.root = change.window = std::uint32_t(root);
  change.width = 1;
  change.height = 1;
  char wire[32];
  std::memcpy(wire, &change, sizeof wire);
  xcb_send_event(XGetXCBConnection(other), 0, xcb_window_t(target), 0, wire);
  XSync(other, False);  // sent on to the connection before its own round trip's answer
  XSync(dpy, False);
  const x11::ScreenSize after = x11::screenSize();
  EXPECT_EQ(after.width, before.width);
  EXPECT_EQ(after.height, before.height);
  EXPECT_EQ(x11::events::take([](const xcb_generic_event_t&) { return true; }), nullptr)
      << "the report was queued for the event loop";
  XCloseDisplay(other);
  x11::close();
}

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
