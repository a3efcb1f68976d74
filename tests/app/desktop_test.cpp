// The program as a desktop sees it: its icon on the form and on the set-up
// message, for window managers that read _NET_WM_ICON and for those that
// read only WM_HINTS (twm), and the set-up message sized for the desktop's
// text resolution (Xft.dpi).

#include <gtest/gtest.h>  // before Xlib, whose None macro it would trip over

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "resources/icons.h"
#include "tests/app/fixture.h"
#include "tests/app/icon_pixels.h"

namespace {

std::uint32_t pattern(int x, int y) { return test::patternColour(x, y); }

// Both icon images as _NET_WM_ICON carries them: width, height, pixels.
std::vector<long> netIcon() {
  std::vector<long> out;
  for (const rt::IconImage& icon : resources::icons()) {
    out.push_back(icon.width);
    out.push_back(icon.height);
    // NOTE: Xlib hands format-32 data back sign-extended into long.
    for (int i = 0; i < icon.width * icon.height; ++i) out.push_back(static_cast<std::int32_t>(icon.pixels[i]));
  }
  return out;
}

bool opaque(std::uint32_t argb) { return (argb >> 24) >= 0x80; }

// The colours of the icon drawn as ink in a bitmap icon: the dark ones
// (navy, teal, green, olive; lime and yellow are light).
bool ink(std::uint32_t argb) {
  return argb == 0xFF000080 || argb == 0xFF008080 || argb == 0xFF008000 || argb == 0xFF808000;
}

class Desktop : public test::ProgramFixture {
 protected:
  // WM_HINTS of `w` hold the large icon as ICCCM has it: a bitmap of its
  // dark pixels and a bitmap mask of its shape.
  void expectIconPixmaps(Window w) {
    XWMHints* hints = XGetWMHints(x.dpy(), w);
    ASSERT_NE(hints, nullptr) << "no WM_HINTS";
    const long flags = hints->flags;
    const Pixmap pixmap = hints->icon_pixmap, mask = hints->icon_mask;
    XFree(hints);
    ASSERT_EQ(flags & (IconPixmapHint | IconMaskHint), IconPixmapHint | IconMaskHint);
    const test::PixmapImage picture = x.readPixmap(pixmap), shape = x.readPixmap(mask);
    const rt::IconImage& icon = resources::icons().front();
    ASSERT_EQ(picture.width, icon.width);
    ASSERT_EQ(picture.height, icon.height);
    EXPECT_EQ(picture.depth, 1);
    ASSERT_EQ(shape.width, icon.width);
    ASSERT_EQ(shape.height, icon.height);
    EXPECT_EQ(shape.depth, 1);
    int wrong = 0, shown = 0, inked = 0;
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
      const bool in = opaque(icon.pixels[i]);
      shown += in;
      inked += picture.pixels[i] == 1u;
      if (shape.pixels[i] != (in ? 1u : 0u) || picture.pixels[i] != (in && ink(icon.pixels[i]) ? 1u : 0u)) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "pixels of the icon bitmap or its mask differ from the icon";
    for (const test::IconPixel& p : test::kIconPixels) {
      if (p.size != picture.width) continue;
      const std::size_t i = static_cast<std::size_t>(p.y * picture.width + p.x);
      EXPECT_EQ(shape.pixels[i], p.argb ? 1u : 0u) << "mask at " << p.x << "," << p.y;
      EXPECT_EQ(picture.pixels[i], ink(p.argb) ? 1u : 0u) << "bitmap at " << p.x << "," << p.y;
    }
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, icon.width * icon.height);  // the icon has a transparent outline
    EXPECT_GT(inked, 0);
    EXPECT_LT(inked, shown);  // and light parts
  }

  // Sets the root's RESOURCE_MANAGER (or takes it away for an empty text),
  // as xrdb does, for the programs started after it.
  void setResources(const std::string& text) {
    Window root = DefaultRootWindow(x.dpy());
    if (text.empty())
      XDeleteProperty(x.dpy(), root, XA_RESOURCE_MANAGER);
    else
      XChangeProperty(x.dpy(), root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(x.dpy(), False);
  }
};

TEST_F(Desktop, TheFormAndTheSetUpMessageCarryTheProgramsIconBothWays) {
  for (bool setUpFails : {false, true}) {
    SCOPED_TRACE(setUpFails ? "the set-up message" : "the form");
    program = std::make_unique<test::Program>(test::makeBmp24(20, 20, pattern));
    if (setUpFails) unlink(program->picturePath().c_str());
    program->start(server.display());
    Window w = None;
    if (setUpFails) {
      w = waitForBox();
    } else {
      waitForWindow();
      w = form;
    }
    ASSERT_NE(w, 0u) << program->errors();
    const std::vector<long> icon = x.cardinals(w, "_NET_WM_ICON");
    EXPECT_EQ(icon, netIcon());
    // The images one after the other, each after its width and height.
    ASSERT_EQ(icon.size(), 2 + 32 * 32 + 2 + 16 * 16u);
    for (const test::IconPixel& p : test::kIconPixels) {
      const std::size_t at = (p.size == 32 ? 2 : 2 + 32 * 32 + 2) + static_cast<std::size_t>(p.y * p.size + p.x);
      EXPECT_EQ(static_cast<std::uint32_t>(icon[at]), p.argb)
          << "_NET_WM_ICON at " << p.x << "," << p.y << " of " << p.size;
    }
    expectIconPixmaps(w);
    endProgram();
  }
}

// Under twm, which reads the icon only from WM_HINTS.
class Twm : public test::ProgramFixture {
 protected:
  Twm() : ProgramFixture(options()) {}
  static test::XServerOptions options() {
    test::XServerOptions o;
    if (test::haveProgram("twm")) o.windowManager = "twm";
    return o;
  }
  void SetUp() override {
    if (!test::haveProgram("twm")) GTEST_SKIP() << "twm is not installed";
    ProgramFixture::SetUp();
  }
};

// Iconified (ICCCM's WM_CHANGE_STATE to the root), the form is shown as
// twm's icon: the icon's image, its dark pixels in twm's icon foreground
// (black) and its light and transparent ones in its background (white).
TEST_F(Twm, TheIconifiedFormShowsTheIcon) {
  program = std::make_unique<test::Program>(test::makeBmp24(20, 20, pattern));
  program->start(server.display());
  waitForWindow();
  ASSERT_NE(form, 0u);
  x.iconify(form);

  // twm's icon window is named in WM_STATE; the image is its child of the
  // image's size.
  Window image = None;
  test::Geometry g;
  ASSERT_TRUE(test::XClient::waitUntil([&] {
    const std::vector<long> state = x.cardinals(form, "WM_STATE");
    if (state.size() < 2 || state[0] != IconicState || state[1] == 0) return false;
    for (Window child : x.children(static_cast<Window>(state[1]))) {
      g = x.geometry(child);
      if (g.mapped && g.width == 32 && g.height == 32) image = child;
    }
    return image != None;
  })) << "no icon of 32x32 shown; windows:\n"
      << x.describeWindows();

  const std::uint32_t black = x.masks().quantize(0), white = x.masks().quantize(0xFFFFFF);
  std::vector<std::uint32_t> pixels;
  std::string wrong;
  const bool shown = test::XClient::waitUntil([&] {
    pixels = x.grab(g.x, g.y, g.width, g.height);
    wrong.clear();
    for (const test::IconPixel& p : test::kIconPixels) {
      if (p.size != 32) continue;
      const std::uint32_t got = pixels[static_cast<std::size_t>(p.y * 32 + p.x)];
      if (got != (ink(p.argb) ? black : white))
        wrong += " " + std::to_string(p.x) + "," + std::to_string(p.y) +
                 (ink(p.argb) ? " not ink;" : " not background;");
    }
    return wrong.empty();
  });
  EXPECT_TRUE(shown) << "the icon at" << wrong;
  EXPECT_GT(std::count(pixels.begin(), pixels.end(), black), 32) << "blank icon";
  EXPECT_GT(std::count(pixels.begin(), pixels.end(), white), 32);
  endProgram();
}

// The form's design, a client area of 4680 × 3195 twips (picBox 4860 × 3660
// until the first Resize), laid out at the desktop's resolution: 15 twips to
// the pixel at 96 dpi, 10 at 144, 7.5 at 192; centred, with the picture
// stretched over the client area.
TEST_F(Desktop, TheFormsDesignSizeFollowsXftDpi) {
  struct Case {
    const char* what;
    std::string resources;
    int width, height;
  };
  for (const Case& c : {Case{"no Xft.dpi (96)", "", 312, 213},
                        {"Xft.dpi 144", "Xft.dpi:\t144\n", 468, 320},
                        {"Xft.dpi 192", "Xft.antialias:\t1\nXft.dpi:\t192\n", 624, 426}}) {
    SCOPED_TRACE(c.what);
    setResources(c.resources);
    launch(test::makeBmp24(20, 20, pattern));
    waitForWindow();
    const test::Geometry g = x.geometry(form);
    EXPECT_EQ(std::make_pair(g.width, g.height), std::make_pair(c.width, c.height));
    EXPECT_EQ(std::make_pair(g.x, g.y), std::make_pair((1280 - c.width) / 2, (1024 - c.height) / 2));
    EXPECT_TRUE(picBoxIs(c.width, c.height)) << "picBox is not over the client area";
    EXPECT_TRUE(shows(test::stretched(20, 20, c.width, c.height, pattern)));
    endProgram();
  }
  setResources("");
}

// The black pixels' rows in the box: its text and its button's label.
int textHeight(const std::vector<std::uint32_t>& pixels, int width, std::uint32_t black) {
  int top = -1, bottom = -1;
  for (std::size_t i = 0; i < pixels.size(); ++i)
    if (pixels[i] == black) {
      const int row = static_cast<int>(i) / width;
      if (top < 0) top = row;
      bottom = row;
    }
  return top < 0 ? 0 : bottom - top + 1;
}

TEST_F(Desktop, TheSetUpMessageFollowsXftDpi) {
  struct Case {
    const char* what;
    std::string resources;
    bool measure;  // false: only the box must come and go as usual
    test::Geometry box;
    int text = 0;
  };
  std::vector<Case> cases{{"no Xft.dpi (96)", "", true, {}, 0},
                          {"Xft.dpi 192", "Xft.antialias:\t1\nXft.dpi:\t192\n", true, {}, 0},
                          {"Xft.dpi 1e9, held to a size a screen can show", "Xft.dpi:\t1e9\n", false, {}, 0}};
  const std::uint32_t black = x.masks().quantize(0);
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    setResources(c.resources);
    program = std::make_unique<test::Program>(std::vector<std::uint8_t>{'B', 'M'});
    program->start(server.display());
    Window box = waitForBox();
    ASSERT_NE(box, 0u) << program->errors();
    c.box = x.geometry(box);
    ASSERT_TRUE(!c.measure || test::XClient::waitUntil([&] {
      c.text = textHeight(x.grab(c.box.x, c.box.y, c.box.width, c.box.height), c.box.width, black);
      return c.text > 0;
    })) << "no text drawn";
    ASSERT_TRUE(x.key(box, XK_Return)) << "the box never had the focus";
    EXPECT_GT(program->wait(), 0);
    endProgram();
  }
  setResources("");
  const Case &low = cases[0], &high = cases[1];
  EXPECT_NEAR(double(high.text) / low.text, 2.0, 0.25) << low.text << " px, then " << high.text << " px";
  EXPECT_NEAR(double(high.box.height) / low.box.height, 2.0, 0.2) << low.box.height << ", then " << high.box.height;
  EXPECT_NEAR(double(high.box.width) / low.box.width, 2.0, 0.3) << low.box.width << ", then " << high.box.width;
  const Case& hostile = cases[2];
  // Held to 480 dpi, five times the default: the layout grows a little faster than the text.
  EXPECT_LE(hostile.box.height, 8 * low.box.height);
  EXPECT_LE(hostile.box.width, 8 * low.box.width);
}

}  // namespace
