// The real program under a window manager that never says how big its
// frame will be before the map, and that carries out the move the program
// then asks for (centring the framed form again) only when the test lets
// it: at once, while the program waits for the report of the move, or once
// the program has given up waiting and painted at the old place. picBox is
// overdrawn just before the move, so the picture that ends up over it at the
// form's new place must have been drawn after the move.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include <X11/Xlib.h>

#include <ostream>
#include <string>

#include "tests/app/fixture.h"
#include "tests/support/fake_wm.h"

namespace {

using test::stretched;

std::uint32_t pattern(int x, int y) { return test::patternColour(x, y); }

constexpr test::FrameExtents kFrame{3, 3, 20, 3};
constexpr int kWidth = 312, kHeight = 213;  // the form's client size as designed
constexpr int kScreenW = 1280, kScreenH = 1024;

struct Case {
  const char* name;
  bool paintFirst;  // the move is carried out only after a Paint at the old place
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CentredAgain : public test::ProgramFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(CentredAgain, ThePictureEndsOverPicBoxAtTheFormsNewPlace) {
  test::FakeWm wm(server.display(), kFrame);
  ASSERT_TRUE(wm.ok());
  program = std::make_unique<test::Program>(test::makeBmp24(kWidth, kHeight, pattern));
  test::OpenCounter opens(program->dir());
  program->start(server.display());
  // Load reads the picture before the form is shown; this waits for that
  // open before the form can be framed (and so painted), so that inotify
  // does not fold it and the first Paint's into one.
  ASSERT_TRUE(opens.waitFor(1)) << program->errors();
  // Framed where it was centred without a frame, the form asks to be
  // centred again with it.
  ASSERT_TRUE(wm.waitForHeldRequest()) << "the framed form did not ask to move; stderr: " << program->errors();
  waitForWindow();
  const test::Geometry old = x.geometry(pic);
  EXPECT_EQ(old.x, (kScreenW - kWidth) / 2 + kFrame.left);
  EXPECT_EQ(old.y, (kScreenH - kHeight) / 2 + kFrame.top);
  const int outerW = kWidth + kFrame.left + kFrame.right, outerH = kHeight + kFrame.top + kFrame.bottom;
  const int newX = (kScreenW - outerW) / 2 + kFrame.left, newY = (kScreenH - outerH) / 2 + kFrame.top;
  if (GetParam().paintFirst) {
    // The first Paint comes once the program has given up waiting for the
    // report; once the ping is answered it is over.
    ASSERT_TRUE(opens.waitFor(2)) << program->errors();
    ASSERT_TRUE(x.ping(form));
    ASSERT_TRUE(shows(stretched(kWidth, kHeight, kWidth, kHeight, pattern))) << "at the old place";
  }
  // Whatever picBox shows now is overdrawn: the picture must be drawn after
  // the move. (A blit that asked for picBox's place before the move and drew
  // after it puts the picture off by the move; how far it gets is up to
  // timing, so picBox is overdrawn instead, as the worst such blit leaves it.)
  GC gc = XCreateGC(x.dpy(), pic, 0, nullptr);
  XSetForeground(x.dpy(), gc, 0xFF00FF);
  XFillRectangle(x.dpy(), pic, gc, 0, 0, kWidth, kHeight);
  XFreeGC(x.dpy(), gc);
  XSync(x.dpy(), False);
  wm.release();
  ASSERT_TRUE(test::XClient::waitUntil([&] {
    test::Geometry g = x.geometry(pic);
    return g.x == newX && g.y == newY;
  })) << "picBox is at " << x.geometry(pic).x << "," << x.geometry(pic).y << ", not " << newX << "," << newY;
  EXPECT_TRUE(shows(stretched(kWidth, kHeight, kWidth, kHeight, pattern))) << "at the new place";
  EXPECT_TRUE(program->running());
}

INSTANTIATE_TEST_SUITE_P(MoveReport, CentredAgain,
                         ::testing::Values(Case{"WhileAwaited", false}, Case{"AfterAPaint", true}),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
