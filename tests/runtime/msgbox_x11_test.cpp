// The run time's message box on a real X server, run by rt_program: a
// modal dialog over the form, its text (in an Xft font, a core one when Xft
// finds none, and with the colours Xft could give it), and every way it is
// dismissed.

#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "tests/runtime/x11_fixture.h"

namespace {

using namespace rtx;

// A message box of each style: its properties, its place, what it draws,
// that the form's events wait while it is open (but pings to the form are
// answered, so no window manager takes it for hung), and Return dismissing
// it.
TEST_P(RuntimeX, MessageBoxIsAModalDialogOverTheForm) {
  for (int style : {rt::vbInformation, rt::vbCritical}) {
    SCOPED_TRACE(testing::Message() << "style " << style);
    Program p(style == rt::vbCritical ? "box16" : "box64", server->display());
    Window form = startProgram(p);
    ASSERT_TRUE(p.waitFor("box-shown"));
    Window box = findWindow("Box title");
    ASSERT_NE(box, None);

    EXPECT_EQ(x->transientFor(box), form);
    std::vector<long> state = x->cardinals(box, "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), static_cast<long>(atom("_NET_WM_STATE_MODAL"))), state.end());
    EXPECT_EQ(x->cardinals(box, "_NET_WM_WINDOW_TYPE"),
              std::vector<long>{static_cast<long>(atom("_NET_WM_WINDOW_TYPE_DIALOG"))});
    test::Geometry g = x->geometry(box);
    XSizeHints hints{};
    long supplied;
    ASSERT_TRUE(XGetWMNormalHints(dpy(), box, &hints, &supplied));
    EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(hints.min_width, g.width);
    EXPECT_EQ(hints.max_width, g.width);
    EXPECT_EQ(hints.min_height, g.height);
    EXPECT_EQ(hints.max_height, g.height);
    test::Geometry o = outer(box), f = outer(form);
    EXPECT_NEAR(o.x + o.width / 2.0, f.x + f.width / 2.0, wm() ? 6.0 : 2.0);
    EXPECT_NEAR(o.y + o.height / 2.0, f.y + f.height / 2.0, wm() ? 12.0 : 2.0);

    // The icon by style, the prompt as dark text.
    test::Masks m = x->masks();
    std::uint32_t blue = m.quantize(0x1E64C8), red = m.quantize(0xD22D2D), black = m.quantize(0);
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(test::XClient::waitUntil([&] {
      pixels = x->grab(g.x, g.y, g.width, g.height);
      return std::count(pixels.begin(), pixels.end(), black) > 100;
    })) << "no text drawn";
    long blues = std::count(pixels.begin(), pixels.end(), blue), reds = std::count(pixels.begin(), pixels.end(), red);
    EXPECT_GT(style == rt::vbCritical ? reds : blues, 300);
    EXPECT_EQ(style == rt::vbCritical ? blues : reds, 0);

    // The form's events wait in the queue until the box is gone.
    resize(form, 400, 300);
    EXPECT_TRUE(x->ping(form)) << "no answer to a ping to the form while the box is open";
    EXPECT_TRUE(x->ping(box)) << "no answer to a ping to the box";
    EXPECT_FALSE(p.logged("resize 400 300"));
    ASSERT_TRUE(x->key(box, XK_Return)) << "the box never had the focus";
    ASSERT_TRUE(p.waitFor("resize 400 300"));
    auto& lines = p.lines();
    auto dismissed = std::find(lines.begin(), lines.end(), "dismissed");
    auto resized = std::find(lines.begin(), lines.end(), "resize 400 300");
    EXPECT_LT(dismissed, resized);
    EXPECT_TRUE(test::XClient::waitUntil([&] { return x->findByTitle("Box title").empty(); }));
    endProgram(p);
  }
}

// With no fonts for Xft to find, the box falls back to a core font and
// still shows its prompt.
TEST_F(RuntimeBare, MessageBoxTextFallsBackToACoreFont) {
  char dir[] = "/tmp/rt-fonts-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string conf = std::string(dir) + "/fonts.conf";
  FILE* f = std::fopen(conf.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n", f);
  std::fclose(f);
  Program p("box64", server->display(), {{"FONTCONFIG_FILE", conf}});
  ASSERT_TRUE(p.waitFor("box-shown"));
  Window box = x->waitForTitle("Box title");
  ASSERT_NE(box, None);
  EXPECT_TRUE(showsText(box)) << "no text drawn";
  ASSERT_TRUE(x->key(box, XK_Return)) << "the box never had the focus";
  EXPECT_TRUE(p.waitFor("dismissed"));
  std::remove(conf.c_str());
  rmdir(dir);
}

// When Xft finds no room for the text colours (every cell of a colormap
// taken), the box still shows its prompt, in black, and frees only the
// colours it was given: the program runs on a stand-in libXft that
// allocates none and says so on stderr for every colour freed.
TEST_F(RuntimeBare, MessageBoxFreesOnlyTheTextColoursXftAllocated) {
  Program p("box64", server->display(), {{"LD_LIBRARY_PATH", BF_XFT_NO_ROOM_DIR}});
  ASSERT_TRUE(p.waitFor("box-shown"));
  Window form = findWindow(kTitle, p.pid());
  Window box = findWindow("Box title");
  ASSERT_NE(box, None);
  EXPECT_TRUE(showsText(box)) << "no text drawn";
  // Drawn, so the box has loaded its libXft by now.
  std::ifstream maps("/proc/" + std::to_string(p.pid()) + "/maps");
  std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  ASSERT_NE(mapped.find(BF_XFT_NO_ROOM_DIR), std::string::npos) << "the stand-in libXft was not loaded";
  ASSERT_TRUE(x->key(box, XK_Return)) << "the box never had the focus";
  ASSERT_TRUE(p.waitFor("dismissed"));
  closeRequest(form);
  EXPECT_TRUE(exitedWith(p.exit(), rt::kExitClosed));
  EXPECT_EQ(p.errors(), "");
  endProgram(p);
}

// Every way of dismissing the box, another client destroying it included
// (the program goes on); a press on OK that is released elsewhere does not.
TEST_P(RuntimeX, MessageBoxIsDismissedByItsKeysItsButtonAndItsCloseButton) {
  enum class Way { key, click, close, destroy };
  struct Case {
    const char* name;
    Way way;
    KeySym key;
  };
  for (const Case& c : {Case{"Return", Way::key, XK_Return}, {"KP_Enter", Way::key, XK_KP_Enter},
                        {"space", Way::key, XK_space}, {"Escape", Way::key, XK_Escape}, {"click", Way::click, 0},
                        {"close", Way::close, 0}, {"destroyed by another client", Way::destroy, 0}}) {
    SCOPED_TRACE(c.name);
    Program p("box64", server->display());
    ASSERT_TRUE(p.waitFor("box-shown"));
    Window form = findWindow(kTitle, p.pid());
    Window box = findWindow("Box title");
    ASSERT_NE(box, None);
    ASSERT_TRUE(waitForFocus(box));
    test::Geometry g = x->geometry(box);
    int okX = g.x + g.width / 2, okY = g.y + g.height - 16 - 8;
    switch (c.way) {
      case Way::key: ASSERT_TRUE(x->key(box, c.key)); break;
      case Way::click:
        // Pressed on OK, released outside it: not yet.
        XTestFakeMotionEvent(dpy(), -1, okX, okY, 0);
        XTestFakeButtonEvent(dpy(), 1, True, 0);
        XTestFakeMotionEvent(dpy(), -1, g.x + 5, g.y + 5, 0);
        XTestFakeButtonEvent(dpy(), 1, False, 0);
        XSync(dpy(), False);
        // Once the box answers a ping sent after the release, it has
        // handled the release.
        ASSERT_TRUE(x->ping(box)) << "the box did not answer a ping";
        EXPECT_FALSE(p.logged("dismissed"));
        x->click(okX, okY);
        break;
      case Way::close: closeRequest(box); break;
      case Way::destroy:
        XDestroyWindow(dpy(), box);
        XSync(dpy(), False);
        break;
    }
    EXPECT_TRUE(p.waitFor("dismissed"));
    closeRequest(form);
    EXPECT_TRUE(exitedWith(p.exit(), rt::kExitClosed));
    endProgram(p);
  }
}

}  // namespace
