// The real program under Xvfb, as a user sees it, with no window manager
// and under three real ones: its window, the picture stretched over picBox
// pixel for pixel, repaints after resizes, exposures and changed files, the
// set-up message when the picture is missing or broken, its window or its
// message destroyed by another client, and no growth over many repaints.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/fixture.h"

namespace {

using test::kTitle;
using test::stretched;

std::uint32_t pattern(int x, int y) { return test::patternColour(x, y); }
std::uint32_t teal(int, int) { return 0x00808F; }

// Each test runs with no window manager, under openbox, icewm and fluxbox.
using Program = test::ManagedProgramFixture;

TEST_P(Program, ShowsThePictureOneToOneThenStretchedOnEachAxis) {
  launch(test::makeBmp24(312, 213, pattern));
  waitForWindow();
  test::Geometry g = x.geometry(form);
  EXPECT_EQ(g.width, 312);
  EXPECT_EQ(g.height, 213);
  // Centred: exactly with no window manager; with one, the frame (as
  // _NET_FRAME_EXTENTS has it) to within a pixel, once the window manager
  // has placed it.
  double dx = 0, dy = 0;
  const bool centred = test::XClient::waitUntil([&] {
    const test::Geometry c = x.geometry(form);
    std::vector<long> e = managed() ? x.cardinals(form, "_NET_FRAME_EXTENTS") : std::vector<long>{0, 0, 0, 0};
    if (e.size() != 4) return false;
    const int left = static_cast<int>(e[0]), right = static_cast<int>(e[1]), top = static_cast<int>(e[2]),
              bottom = static_cast<int>(e[3]);
    dx = c.x - left + (c.width + left + right) / 2.0 - 1280 / 2.0;
    dy = c.y - top + (c.height + top + bottom) / 2.0 - 1024 / 2.0;
    return std::abs(dx) <= (managed() ? 1.0 : 0.5) && std::abs(dy) <= (managed() ? 1.0 : 0.5);
  });
  EXPECT_TRUE(centred) << "the frame's centre is off the screen's by " << dx << "," << dy << "; windows:\n"
                       << x.describeWindows();
  EXPECT_TRUE(shows(stretched(312, 213, 312, 213, pattern)));
  for (auto [w, h] : std::vector<std::pair<int, int>>{{624, 213}, {312, 500}, {97, 61}, {1000, 37}, {1, 1}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    resizeForm(w, h);
    ASSERT_TRUE(picBoxIs(w, h)) << "picBox did not follow the window";
    test::Geometry p = x.geometry(pic);
    test::Geometry f = x.geometry(form);
    EXPECT_EQ(p.x, f.x);
    EXPECT_EQ(p.y, f.y);
    EXPECT_TRUE(shows(stretched(312, 213, w, h, pattern)));
  }
}

TEST_P(Program, AWindowAbovePicBoxIsNotPaintedOver) {
  launch(test::makeBmp24(50, 40, pattern));
  waitForWindow();
  ASSERT_TRUE(shows(stretched(50, 40, 312, 213, pattern)));
  // Our own window over the middle of picBox, filled with magenta.
  test::Geometry g = x.geometry(pic);
  XSetWindowAttributes a;
  a.override_redirect = True;
  a.background_pixel = 0xFF00FF;
  Window cover = XCreateWindow(x.dpy(), DefaultRootWindow(x.dpy()), g.x + 100, g.y + 50, 80, 60, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(x.dpy(), cover);
  XSync(x.dpy(), False);
  test::OpenCounter opens(program->dir());
  program->replacePicture(test::makeBmp24(50, 40, teal));
  x.expose(pic);
  ASSERT_TRUE(opens.waitFor(1));
  std::vector<std::uint32_t> want = stretched(50, 40, 312, 213, teal);
  for (int yy = 50; yy < 110; ++yy)
    for (int xx = 100; xx < 180; ++xx) want[static_cast<size_t>(yy * 312 + xx)] = 0xFF00FF;
  EXPECT_TRUE(shows(want));
}

TEST_P(Program, AReplacedPictureIsShownWithItsOwnSizeOnTheNextRepaint) {
  launch(test::makeBmp24(312, 213, pattern));
  waitForWindow();
  ASSERT_TRUE(shows(stretched(312, 213, 312, 213, pattern)));
  program->replacePicture(test::makeBmp24(33, 17, pattern));
  x.expose(pic);
  EXPECT_TRUE(shows(stretched(33, 17, 312, 213, pattern)));
  EXPECT_TRUE(program->running());
}

TEST_P(Program, ABrokenPictureAtStartShowsTheMessageBeforeTheWindowAndEnds) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool remove;
  };
  std::vector<std::uint8_t> truncated = test::makeBmp24(40, 30, pattern);
  truncated.resize(54 + 100);
  for (const Case& c : {Case{"missing", {}, true}, Case{"corrupt", {'B', 'M', 1, 2, 3}, false},
                        Case{"truncated", truncated, false}}) {
    SCOPED_TRACE(c.name);
    program = std::make_unique<test::Program>(c.bytes);
    if (c.remove) unlink(program->picturePath().c_str());
    program->start(server.display());
    Window box = waitForBox();
    ASSERT_NE(box, 0u) << program->errors();
    for (Window w : x.findByTitle(kTitle)) EXPECT_FALSE(x.geometry(w).mapped) << "main window shown before the message";
    ASSERT_TRUE(x.key(box, XK_Return)) << "the box never had the focus";
    int status = program->wait();
    EXPECT_GT(status, 0);
    EXPECT_NE(program->errors().find("CreateSurfaceFromFile"), std::string::npos) << program->errors();
    endProgram();
  }
}

TEST_P(Program, APictureDeletedWhileRunningEndsTheProgramOnTheNextRepaint) {
  launch(test::makeBmp24(20, 20, pattern));
  waitForWindow();
  ASSERT_TRUE(shows(stretched(20, 20, 312, 213, pattern)));
  unlink(program->picturePath().c_str());
  x.expose(pic);
  EXPECT_GT(dismissError(), 0);
}

// Another client destroys the window (as `xdotool windowclose` does): the
// program ends as when the window is closed.
TEST_P(Program, TheWindowDestroyedByAnotherClientEndsTheProgramAsClosing) {
  launch(test::makeBmp24(20, 20, pattern));
  waitForWindow();
  ASSERT_TRUE(shows(stretched(20, 20, 312, 213, pattern)));
  XDestroyWindow(x.dpy(), form);
  XSync(x.dpy(), False);
  EXPECT_EQ(program->wait(), 0);
  EXPECT_EQ(program->errors(), "");
  endProgram();
}

// The set-up message of a repaint, dismissed with OK or destroyed by another
// client: either way the program ends the same. While it is open, the
// program answers a window manager's pings, to the window and to the box.
TEST_P(Program, TheSetUpMessageDestroyedByAnotherClientEndsAsAfterOK) {
  int afterOk = -1;
  for (bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "destroyed" : "OK");
    launch(test::makeBmp24(20, 20, pattern));
    waitForWindow();
    ASSERT_TRUE(shows(stretched(20, 20, 312, 213, pattern)));
    unlink(program->picturePath().c_str());
    x.expose(pic);
    Window box = waitForBox();
    ASSERT_NE(box, 0u) << program->errors();
    EXPECT_TRUE(x.ping(form)) << "no answer to a ping to the window while the message is open";
    EXPECT_TRUE(x.ping(box)) << "no answer to a ping to the message";
    if (destroyed) {
      XDestroyWindow(x.dpy(), box);
      XSync(x.dpy(), False);
      EXPECT_EQ(program->wait(), afterOk) << program->errors();
    } else {
      ASSERT_TRUE(x.key(box, XK_Return)) << "the box never had the focus";
      afterOk = program->wait();
      EXPECT_GT(afterOk, 0);
    }
    endProgram();
  }
}

TEST_P(Program, ManyRepaintsLeaveMemoryDescriptorsAndXResourcesFlat) {
  launch(test::makeBmp24(640, 480, pattern));
  waitForWindow();
  // Moved only once the program has shown its first frame, as a user would.
  ASSERT_TRUE(shows(stretched(640, 480, 312, 213, pattern)));
  resizeForm(800, 600);
  ASSERT_TRUE(shows(stretched(640, 480, 800, 600, pattern)));
  test::OpenCounter opens(program->dir());
  ASSERT_TRUE(repaint(opens, 100));
  // Measured once the last repaint is over, when the program is idle again
  // (not while it holds the picture open).
  ASSERT_TRUE(shows(stretched(640, 480, 800, 600, pattern)));
  ASSERT_TRUE(settled());
  long rss0 = test::procStatus(program->pid(), "VmRSS:");
  int fds0 = test::openFds(program->pid());
  int res0 = test::xResources(x.dpy(), form);
  ASSERT_TRUE(repaint(opens, 1000));
  ASSERT_TRUE(shows(stretched(640, 480, 800, 600, pattern)));
  ASSERT_TRUE(settled());
  long rss1 = test::procStatus(program->pid(), "VmRSS:");
  int fds1 = test::openFds(program->pid());
  int res1 = test::xResources(x.dpy(), form);
  RecordProperty("rss_kib", std::to_string(rss0) + " -> " + std::to_string(rss1));
  std::printf("RSS %ld -> %ld KiB, fds %d -> %d, X resources %d -> %d\n", rss0, rss1, fds0, fds1, res0, res1);
  if (!test::kSanitized) {
    EXPECT_LE(rss1, rss0 + 1024);
  }
  EXPECT_EQ(fds1, fds0);
  EXPECT_EQ(res1, res0);
  EXPECT_TRUE(program->running());
}

INSTANTIATE_TEST_SUITE_P(WindowManager, Program, ::testing::Values("", "openbox", "icewm", "fluxbox"), test::windowManagerName);

}  // namespace
