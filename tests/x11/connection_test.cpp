// The connection's view of the screen: RandR's screen changes set the size
// Xlib keeps for the screen (DisplayWidth, DisplayHeight, and the size in
// millimetres) as they are read, turned back where the screen is turned a
// quarter, and stay queued for the event loop to pass over. The resizable
// server of the screen-growth tests turns no screen, so here another client
// sends the reports, laid out as the server sends them.

// NOTE: GoogleTest before Xlib, whose None and Bool macros break it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
// clang-format on
#include <xcb/xcb.h>

#include <cstdint>
#include <cstring>

#include "platform/x11/connection.h"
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

}  // namespace
