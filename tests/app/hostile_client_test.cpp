// Another client sends the program's windows what only the server or a
// window manager should: a synthetic ConfigureNotify (XSendEvent) that
// claims a size of nothing, or past any screen, for the form or for picBox.
// A synthetic report may move a window, never resize it: the program runs
// on, shows no message, and a repaint after it still shows the picture
// exactly over picBox.

#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include <X11/Xlib.h>

#include <ostream>
#include <string>

#include "tests/app/fixture.h"

namespace {

using test::stretched;

std::uint32_t pattern(int x, int y) { return test::patternColour(x, y); }

constexpr int kWidth = 312, kHeight = 213;  // the form's client size as designed

struct Claim {
  const char* name;
  bool toPicBox;  // else to the form
  int width, height;
};
void PrintTo(const Claim& c, std::ostream* os) { *os << c.name; }

class SyntheticConfigure : public test::ProgramFixture, public ::testing::WithParamInterface<Claim> {
 protected:
  // The program's viewable top-level windows besides the form: its message
  // boxes (there is no window manager to frame them).
  int boxes() {
    int n = 0;
    for (Window w : x.children(DefaultRootWindow(x.dpy()))) {
      const std::vector<long> pid = x.cardinals(w, "_NET_WM_PID");
      n += w != form && !pid.empty() && pid[0] == program->pid() && x.geometry(w).mapped;
    }
    return n;
  }
};

TEST_P(SyntheticConfigure, IsNoResizeAndTheNextRepaintShowsThePicture) {
  const Claim& c = GetParam();
  program = std::make_unique<test::Program>(test::makeBmp24(kWidth, kHeight, pattern));
  test::OpenCounter opens(program->dir());
  program->start(server.display());
  waitForWindow();
  const std::vector<std::uint32_t> picture = stretched(kWidth, kHeight, kWidth, kHeight, pattern);
  ASSERT_TRUE(shows(picture));
  ASSERT_TRUE(settled());

  const Window target = c.toPicBox ? pic : form;
  const test::Geometry g = x.geometry(target);
  XEvent ev{};
  XConfigureEvent& n = ev.xconfigure;
  n.type = ConfigureNotify;
  n.event = n.window = target;
  n.x = c.toPicBox ? 0 : g.x;
  n.y = c.toPicBox ? 0 : g.y;
  n.width = c.width;
  n.height = c.height;
  XSendEvent(x.dpy(), target, False, StructureNotifyMask, &ev);
  XSync(x.dpy(), False);
  ASSERT_TRUE(x.ping(form)) << "no answer once the report was sent; stderr: " << program->errors();
  EXPECT_TRUE(program->running()) << program->errors();
  EXPECT_EQ(boxes(), 0) << "a message box is shown; stderr: " << program->errors() << "; windows:\n"
                        << x.describeWindows();

  const int before = opens.count();
  x.expose(pic);
  ASSERT_TRUE(opens.waitFor(before + 1)) << "no repaint; stderr: " << program->errors();
  EXPECT_TRUE(picBoxIs(kWidth, kHeight)) << "picBox was resized";
  EXPECT_TRUE(shows(picture));
  ASSERT_TRUE(x.ping(form)) << program->errors();
  EXPECT_EQ(boxes(), 0) << "a message box is shown; stderr: " << program->errors();
  EXPECT_EQ(program->errors(), "");
  EXPECT_TRUE(program->running());
}

INSTANTIATE_TEST_SUITE_P(FromAnotherClient, SyntheticConfigure,
                         ::testing::Values(Claim{"FormNothing", false, 0, 0}, Claim{"FormLargest", false, 32767, 32767},
                                           Claim{"FormAllOnes", false, 65535, 65535},
                                           Claim{"PicBoxNothing", true, 0, 0},
                                           Claim{"PicBoxLargest", true, 32767, 32767},
                                           Claim{"PicBoxAllOnes", true, 65535, 65535}),
                         [](const ::testing::TestParamInfo<Claim>& p) { return std::string(p.param.name); });

}  // namespace
