// The run time on a real X server: each test starts its own Xvfb (bare, or
// with openbox, icewm or fluxbox as the window manager) and runs rt_program, a small program
// on the real run time, as a child process. The test watches its windows
// through a second X client, drives it with XTest and client messages, and
// reads the events the program logs on stdout and its exit status. The
// message box's own tests are in msgbox_x11_test.cpp.

#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "tests/runtime/x11_fixture.h"

namespace {

using namespace rtx;

INSTANTIATE_TEST_SUITE_P(WindowManager, RuntimeX, ::testing::Values("", "openbox", "icewm", "fluxbox"),
                         test::windowManagerName);

TEST_P(RuntimeX, ShowsTheFormCentredAfterLoadWithItsDesignSize) {
  Program p("plain", server->display());
  Window w = startProgram(p);
  ASSERT_NE(w, None);
  ASSERT_GE(p.lines().size(), 3u);
  EXPECT_EQ(p.lines()[0], "load 312x213");
  EXPECT_EQ(p.lines()[1], "resize 312 213");
  EXPECT_EQ(p.lines()[2], "paint");

  test::Geometry g = x->geometry(w);
  EXPECT_EQ(g.width, 312);
  EXPECT_EQ(g.height, 213);
  // A window manager that tells the frame only once the form is shown
  // (fluxbox) has it centred again after its first Paint.
  test::Geometry o = centredOuter(w, 1280 / 2.0, 1024 / 2.0);
  if (wm()) {
    EXPECT_GT(o.height, g.height) << "the window manager should have framed the window";
  }
  EXPECT_NEAR(o.x + o.width / 2.0, 1280 / 2.0, 1.0);
  EXPECT_NEAR(o.y + o.height / 2.0, 1024 / 2.0, 1.0);

  std::vector<Window> kids = x->children(w);
  ASSERT_EQ(kids.size(), 1u);
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(dpy(), kids[0], &a));
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(a.width, 312);
  EXPECT_EQ(a.height, 213);
  EXPECT_EQ(a.border_width, 0);
}

// Two monitors side by side, the primary one the second, smaller and lower:
// the form is centred on it, not on the screen.
TEST_P(RuntimeX, CentresTheFormOnThePrimaryMonitor) {
  struct Monitor {
    const char* name;
    bool primary;
    int x, y, width, height;
  };
  for (const Monitor& m : {Monitor{"left", false, 0, 0, 640, 1024}, Monitor{"right", true, 640, 300, 640, 600}}) {
    XRRMonitorInfo* info = XRRAllocateMonitor(dpy(), 0);
    ASSERT_NE(info, nullptr);
    info->name = atom(m.name);
    info->primary = m.primary;
    info->x = m.x;
    info->y = m.y;
    info->width = m.width;
    info->height = m.height;
    info->mwidth = m.width / 4;
    info->mheight = m.height / 4;
    XRRSetMonitor(dpy(), DefaultRootWindow(dpy()), info);
    XRRFreeMonitors(info);
  }
  XSync(dpy(), False);
  Program p("plain", server->display());
  Window w = startProgram(p);
  ASSERT_NE(w, None);
  test::Geometry o = centredOuter(w, 640 + 640 / 2.0, 300 + 600 / 2.0);
  EXPECT_NEAR(o.x + o.width / 2.0, 640 + 640 / 2.0, 1.0);
  EXPECT_NEAR(o.y + o.height / 2.0, 300 + 600 / 2.0, 1.0);
}

TEST_P(RuntimeX, SetsTheDesktopProperties) {
  Program p("plain", server->display());
  Window w = startProgram(p);
  ASSERT_NE(w, None);
  EXPECT_EQ(x->property(w, "_NET_WM_NAME"), kTitle);
  XTextProperty text;
  ASSERT_TRUE(XGetWMName(dpy(), w, &text));
  char** list = nullptr;
  int count = 0;
  // Decoded as a desktop in a UTF-8 locale would.
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  int decoded = Xutf8TextPropertyToTextList(dpy(), &text, &list, &count);
  setlocale(LC_CTYPE, "C");
  ASSERT_GE(decoded, Success);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(std::string(list[0]), kTitle);
  XFreeStringList(list);
  XFree(text.value);

  EXPECT_EQ(x->property(w, "WM_CLASS"), std::string("rt_program\0BrackenfellTest\0", 27));
  EXPECT_EQ(x->cardinals(w, "_NET_WM_PID"), std::vector<long>{p.pid()});
  char host[256] = "";
  gethostname(host, sizeof host);
  EXPECT_EQ(x->property(w, "WM_CLIENT_MACHINE"), host);
  EXPECT_EQ(x->property(w, "WM_LOCALE_NAME"), "C");  // rt_program keeps the C locale
  std::vector<long> protocols = x->cardinals(w, "WM_PROTOCOLS");
  EXPECT_NE(std::find(protocols.begin(), protocols.end(), static_cast<long>(atom("WM_DELETE_WINDOW"))),
            protocols.end());

  // Both icon images: width, height, then that many ARGB pixels each.
  std::vector<long> icon = x->cardinals(w, "_NET_WM_ICON");
  std::vector<std::pair<long, long>> sizes;
  for (std::size_t i = 0; i + 2 <= icon.size();) {
    long iw = icon[i], ih = icon[i + 1];
    sizes.emplace_back(iw, ih);
    ASSERT_LE(i + 2 + static_cast<std::size_t>(iw * ih), icon.size());
    // NOTE: Xlib hands format-32 data back sign-extended into long.
    EXPECT_EQ(static_cast<std::uint32_t>(icon[i + 2]), iw == 32 ? 0xFF336699u : 0xFF993366u);
    i += 2 + static_cast<std::size_t>(iw * ih);
  }
  EXPECT_EQ(sizes, (std::vector<std::pair<long, long>>{{32, 32}, {16, 16}}));
}

TEST_P(RuntimeX, ResizeFitsThePictureAndComesOnlyForANewSize) {
  Program p("plain", server->display());
  Window w = startProgram(p);
  ASSERT_NE(w, None);
  struct Size {
    int width, height;
  };
  for (Size size : {Size{500, 400}, {200, 150}, {1, 1}, {640, 480}}) {
    const int width = size.width, height = size.height;
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    std::size_t before = p.lines().size();
    XMoveWindow(dpy(), w, 20, 30);  // a move alone is no Resize
    resize(w, width, height);
    std::string line = "resize " + std::to_string(width) + " " + std::to_string(height);
    ASSERT_TRUE(p.waitFor(line));
    for (std::size_t i = before; i < p.lines().size(); ++i)
      if (p.lines()[i].starts_with("resize")) {
        EXPECT_EQ(p.lines()[i], line);
        break;
      }
    Window pic = x->children(w).at(0);
    EXPECT_TRUE(test::XClient::waitUntil([&] {
      test::Geometry g = x->geometry(pic);
      return g.width == width && g.height == height;
    }));
  }
}

TEST_P(RuntimeX, AZeroSizeControlIsUnmappedUntilItGrows) {
  Program p("shrink", server->display());  // the control is one pixel smaller than the client area
  Window w = startProgram(p);
  ASSERT_NE(w, None);
  Window pic = x->children(w).at(0);
  resize(w, 1, 1);
  ASSERT_TRUE(p.waitFor("resize 1 1"));
  EXPECT_TRUE(test::XClient::waitUntil([&] { return !x->geometry(pic).mapped; }));
  resize(w, 100, 80);
  ASSERT_TRUE(p.waitFor("resize 100 80"));
  EXPECT_TRUE(test::XClient::waitUntil([&] {
    test::Geometry g = x->geometry(pic);
    return g.mapped && g.width == 99 && g.height == 79;
  }));
}

// With no window manager, whose own configure events would interleave.
TEST_F(RuntimeBare, ABurstOfExposuresGivesOnePaint) {
  Program p("slowpaint", server->display());  // each Paint takes 200 ms
  Window w = startProgram(p);
  ASSERT_NE(w, None);
  Window pic = x->children(w).at(0);
  // The run time answers a ping only between events: once it has, the
  // start-up's Paints have ended, and their lines are in the pipe (a second
  // one may be there still unread, which must not pass for the next).
  ASSERT_TRUE(x->ping(w)) << "no answer to a ping";
  std::size_t paintsBefore = p.linesNow().size();
  XClearArea(dpy(), pic, 0, 0, 0, 0, True);
  XSync(dpy(), False);
  ASSERT_TRUE(test::XClient::waitUntil([&] { return p.linesNow().size() > paintsBefore; }));
  // While that Paint runs, five exposures and then a resize queue up.
  std::size_t second = p.lines().size() - 1;
  ASSERT_EQ(p.lines()[second], "paint");
  for (int i = 0; i < 5; ++i) XClearArea(dpy(), pic, i, i, 10, 10, True);
  resize(w, 400, 300);
  ASSERT_TRUE(p.waitFor("resize 400 300"));
  EXPECT_EQ(between(p.lines(), second, "resize 400 300"), std::vector<std::string>{"paint"});
}

TEST_P(RuntimeX, ClosingTheWindowEndsWithStatusZero) {
  Program p("plain", server->display());
  Window w = startProgram(p);
  ASSERT_NE(w, None);
  if (wm()) {
    // Ask the window manager, which sends WM_DELETE_WINDOW itself.
    x->clientMessage(w, "_NET_CLOSE_WINDOW", {CurrentTime, 2}, true);  // 2: from a pager, the user asked
  } else {
    closeRequest(w);
  }
  EXPECT_TRUE(exitedWith(p.exit(), rt::kExitClosed));
  EXPECT_EQ(p.errors(), "");
}

TEST_P(RuntimeX, EndInLoadLeavesBeforeTheWindowIsShown) {
  Program p("endload", server->display());
  EXPECT_TRUE(exitedWith(p.exit(), rt::kExitEnd));
  EXPECT_EQ(p.lines(), std::vector<std::string>{"load 312x213"});
  EXPECT_TRUE(x->findByTitle(kTitle).empty());
}

TEST_P(RuntimeX, AnUncaughtFailureShowsTheRunTimesBoxThenEnds) {
  Program p("failpaint", server->display());
  Window box = x->waitForTitle("Brackenfell");
  ASSERT_NE(box, None);
  EXPECT_EQ(x->transientFor(box), x->findByTitle(kTitle).at(0));
  ASSERT_TRUE(x->key(box, XK_Escape)) << "the box never had the focus";
  EXPECT_TRUE(exitedWith(p.exit(), rt::kExitUnhandled));
  std::string err = p.errors();
  EXPECT_EQ(lineCount(err), 1) << err;
  EXPECT_NE(err.find("TestPaint failed: E_FAIL"), std::string::npos) << err;
}

TEST_P(RuntimeX, ALostServerEndsTheProgramWithOneLine) {
  Program p("plain", server->display());
  ASSERT_NE(startProgram(p), None);
  x.reset();
  server->kill();
  EXPECT_TRUE(exitedWith(p.exit(), rt::kExitLost));
  std::string err = p.errors();
  EXPECT_EQ(lineCount(err), 1) << err;
  EXPECT_NE(err.find("lost the connection to the X server"), std::string::npos) << err;
}

// No server at all: one line naming the display tried, and the no-display
// status.
TEST(RuntimeNoDisplay, SaysWhichDisplayItTriedAndLeaves) {
  struct Case {
    std::optional<std::string> display;
    const char* named;
  };
  for (const Case& c : {Case{std::nullopt, "DISPLAY is not set"}, {":9999", "\":9999\""}}) {
    Program p("plain", c.display);
    EXPECT_TRUE(exitedWith(p.exit(), rt::kExitNoDisplay));
    std::string err = p.errors();
    EXPECT_EQ(lineCount(err), 1) << err;
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_TRUE(p.lines().empty());
  }
}


}  // namespace
