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
#include <cmath>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/runtime.h"
#include "tests/runtime/x11_fixture.h"

namespace {

using namespace rtx;

// The box offers no way to be minimised or maximised: Motif's hints (read
// by most window managers) ask for moving and closing only, with a border, a
// title and a menu but neither button; the window managers that say what
// they allow (_NET_WM_ALLOWED_ACTIONS) allow neither maximising nor
// fullscreen, and icewm no minimising either. (Openbox lets every dialog be
// minimised whatever its hints say, so there the box comes back at once: see
// minimiseAndSeeItBack.)
void expectNeitherMinimisedNorMaximised(test::XClient& x, const std::string& windowManager, Window box) {
  Display* const dpy = x.dpy();
  auto atom = [dpy](const char* name) { return static_cast<long>(XInternAtom(dpy, name, False)); };
  constexpr long kFunctions = 1, kDecorations = 2;                                                 // flags
  constexpr long kAll = 1, kResize = 2, kMove = 4, kMinimise = 8, kMaximise = 16, kClose = 32;     // functions
  constexpr long kBorder = 2, kTitle = 8, kMenu = 16, kMinimiseButton = 32, kMaximiseButton = 64;  // decorations
  const std::vector<long> motif = x.cardinals(box, "_MOTIF_WM_HINTS");
  ASSERT_GE(motif.size(), 3u) << "no _MOTIF_WM_HINTS";
  EXPECT_EQ(motif[0] & (kFunctions | kDecorations), kFunctions | kDecorations);
  EXPECT_EQ(motif[1] & (kAll | kResize | kMinimise | kMaximise), 0) << "functions " << motif[1];
  EXPECT_EQ(motif[1] & (kMove | kClose), kMove | kClose) << "functions " << motif[1];
  EXPECT_EQ(motif[2] & (kAll | kMinimiseButton | kMaximiseButton), 0) << "decorations " << motif[2];
  EXPECT_EQ(motif[2] & (kBorder | kTitle | kMenu), kBorder | kTitle | kMenu) << "decorations " << motif[2];
  if (windowManager.empty()) return;

  std::vector<const char*> never{"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                                 "_NET_WM_ACTION_RESIZE"};
  if (windowManager == "icewm") never.push_back("_NET_WM_ACTION_MINIMIZE");
  std::vector<long> actions;
  ASSERT_TRUE(test::XClient::waitUntil([&] {
    actions = x.cardinals(box, "_NET_WM_ALLOWED_ACTIONS");
    return !actions.empty();
  })) << "no _NET_WM_ALLOWED_ACTIONS from "
      << windowManager;
  for (const char* action : never)
    EXPECT_EQ(std::find(actions.begin(), actions.end(), atom(action)), actions.end()) << action;
  EXPECT_NE(std::find(actions.begin(), actions.end(), atom("_NET_WM_ACTION_CLOSE")), actions.end());
}

// Asks the window manager to minimise the box (ICCCM's WM_CHANGE_STATE to
// the root) and waits until it is shown again: seen unmapped where the window
// manager did minimise it (`minimises`), then mapped and in the normal state.
bool minimiseAndSeeItBack(test::XClient& x, Window box, bool minimises) {
  Display* const dpy = x.dpy();
  XSelectInput(dpy, box, StructureNotifyMask);
  x.iconify(box);
  bool unmapped = false;
  const bool back = test::XClient::waitUntil([&] {
    for (XEvent e; XCheckTypedWindowEvent(dpy, box, UnmapNotify, &e);) unmapped = true;
    const std::vector<long> state = x.cardinals(box, "WM_STATE");
    return (unmapped || !minimises) && x.geometry(box).mapped && !state.empty() && state[0] == NormalState;
  });
  XSelectInput(dpy, box, NoEventMask);
  return back;
}

// A message box of each style: its properties, its place, what it draws,
// that the form's events wait while it is open (but pings to the form are
// answered, so no window manager takes it for hung), and Return dismissing
// it.
// While a box is open the program draws nothing; what its controls showed
// when it opened is what the server fills them with where they are exposed
// meanwhile, not what covered them. Here the form's control shows a colour
// the test drew, then a window of another colour covers it and goes.
TEST_P(RuntimeX, AControlExposedWhileABoxIsOpenShowsWhatItShowed) {
  const std::string after = std::filesystem::temp_directory_path() / ("bf-box-after-" + std::to_string(getpid()));
  std::filesystem::remove(after);
  Program p("boxlater", server->display(), {{"BF_BOX_AFTER", after}});
  Window form = startProgram(p);
  ASSERT_NE(form, None);
  std::vector<Window> kids = x->children(form);
  ASSERT_EQ(kids.size(), 1u);
  const Window pic = kids[0];
  const test::Geometry g = x->geometry(pic);
  const test::Masks m = x->masks();
  const std::uint32_t magenta = m.quantize(0xFF00FF), green = m.quantize(0x00FF00);
  GC gc = XCreateGC(dpy(), pic, 0, nullptr);
  XSetForeground(dpy(), gc, magenta);
  XFillRectangle(dpy(), pic, gc, 0, 0, unsigned(g.width), unsigned(g.height));
  XFreeGC(dpy(), gc);
  XSync(dpy(), False);
  ASSERT_TRUE(test::XClient::waitUntil([&] { return x->grab(g.x + 1, g.y + 1, 1, 1)[0] == magenta; }));
  std::ofstream(after).put('\n');
  x->expose(pic);  // a Paint from now on opens the box
  ASSERT_TRUE(p.waitFor("box-shown"));
  ASSERT_NE(findWindow("Box title"), None);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = green;
  Window cover = XCreateWindow(dpy(), DefaultRootWindow(dpy()), g.x, g.y, unsigned(g.width), 20, 0, CopyFromParent,
                               InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(dpy(), cover);
  XSync(dpy(), False);
  ASSERT_TRUE(test::XClient::waitUntil([&] { return x->grab(g.x + 1, g.y + 1, 1, 1)[0] == green; }));
  XDestroyWindow(dpy(), cover);
  XSync(dpy(), False);
  EXPECT_TRUE(test::XClient::waitUntil([&] { return x->grab(g.x + 1, g.y + 1, 1, 1)[0] == magenta; }))
      << "the control shows what covered it";
  EXPECT_FALSE(p.logged("dismissed"));
  std::filesystem::remove(after);
}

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
    expectNeitherMinimisedNorMaximised(*x, windowManager(), box);
    if (HasFatalFailure()) return;
    // Centred on the form with its frame; a window manager that tells the
    // frame only once the box is shown (fluxbox) has it centred again then.
    test::Geometry o, f;
    test::XClient::waitUntil([&] {
      o = outer(box);
      f = outer(form);
      return std::abs(o.x + o.width / 2.0 - (f.x + f.width / 2.0)) <= (wm() ? 6.0 : 2.0) &&
             std::abs(o.y + o.height / 2.0 - (f.y + f.height / 2.0)) <= (wm() ? 12.0 : 2.0);
    });
    EXPECT_NEAR(o.x + o.width / 2.0, f.x + f.width / 2.0, wm() ? 6.0 : 2.0);
    EXPECT_NEAR(o.y + o.height / 2.0, f.y + f.height / 2.0, wm() ? 12.0 : 2.0);
    // Its size, where it stays, fixed.
    test::Geometry g = x->geometry(box);
    XSizeHints hints{};
    long supplied;
    ASSERT_TRUE(XGetWMNormalHints(dpy(), box, &hints, &supplied));
    EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(hints.min_width, g.width);
    EXPECT_EQ(hints.max_width, g.width);
    EXPECT_EQ(hints.min_height, g.height);
    EXPECT_EQ(hints.max_height, g.height);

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

    // Minimised, it is shown and drawn again at once: the program waits for it.
    if (wm()) {
      const std::vector<long> actions = x->cardinals(box, "_NET_WM_ALLOWED_ACTIONS");
      const bool minimises = std::find(actions.begin(), actions.end(),
                                       static_cast<long>(atom("_NET_WM_ACTION_MINIMIZE"))) != actions.end();
      EXPECT_TRUE(minimiseAndSeeItBack(*x, box, minimises)) << "not shown again after a request to minimise it";
      const std::uint32_t mark = style == rt::vbCritical ? red : blue;
      EXPECT_TRUE(test::XClient::waitUntil([&] {
        const test::Geometry now = x->geometry(box);
        pixels = x->grab(now.x, now.y, now.width, now.height);
        return std::count(pixels.begin(), pixels.end(), mark) > 300;
      })) << "not drawn again after a request to minimise it";
    }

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

// A fontconfig set-up of its own in a temporary folder, for a program run
// with FONTCONFIG_FILE naming file(): DejaVu Sans as the only font, so that
// the metrics are those of one known face whatever else is installed, or no
// font at all.
class FontConfig {
 public:
  static constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

  explicit FontConfig(bool dejaVu) {
    char dir[] = "/tmp/rt-fonts-XXXXXX";
    if (!mkdtemp(dir)) return;
    dir_ = dir;
    std::error_code e;
    std::filesystem::create_directory(dir_ / "fonts", e);
    if (dejaVu) std::filesystem::create_symlink(kDejaVuSans, dir_ / "fonts" / "DejaVuSans.ttf", e);
    std::ofstream(dir_ / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << (dir_ / "fonts").string()
                                       << "</dir><cachedir>" << (dir_ / "cache").string()
                                       << "</cachedir></fontconfig>\n";
  }
  ~FontConfig() {
    std::error_code e;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, e);
  }
  FontConfig(const FontConfig&) = delete;
  FontConfig& operator=(const FontConfig&) = delete;

  std::string file() const { return (dir_ / "fonts.conf").string(); }

 private:
  std::filesystem::path dir_;
};

// With no fonts for Xft to find, the box falls back to a core font and
// still shows its prompt.
TEST_F(RuntimeBare, MessageBoxTextFallsBackToACoreFont) {
  FontConfig noFont(false);
  ASSERT_TRUE(std::filesystem::exists(noFont.file())) << "no fontconfig file made";
  Program p("box64", server->display(), {{"FONTCONFIG_FILE", noFont.file()}});
  ASSERT_TRUE(p.waitFor("box-shown"));
  Window box = x->waitForTitle("Box title");
  ASSERT_NE(box, None);
  EXPECT_TRUE(showsText(box)) << "no text drawn";
  ASSERT_TRUE(x->key(box, XK_Return)) << "the box never had the focus";
  EXPECT_TRUE(p.waitFor("dismissed"));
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

// Boxes shown one after another leave nothing behind in the server: the
// program's X resources are as many with the twelfth box shown as with the
// second (the first may load what stays, fonts and the like). Each is
// counted once the box has drawn and answered a ping, so idle.
TEST_F(RuntimeBare, MessageBoxesOneAfterAnotherLeaveXResourcesFlat) {
  Program p("boxes", server->display());
  Window form = startProgram(p);
  ASSERT_NE(form, None);
  int first = -1;
  for (int i = 0; i < 12; ++i) {
    Window box = x->waitForTitle("Box title", p.pid());
    ASSERT_NE(box, None) << "box " << i;
    ASSERT_TRUE(showsText(box)) << "box " << i;
    ASSERT_TRUE(x->ping(box)) << "box " << i;
    const int held = test::xResources(dpy(), form);
    if (i == 1) first = held;
    if (i == 11) {
      EXPECT_EQ(held, first);
    }
    ASSERT_TRUE(x->key(box, XK_Return)) << "box " << i << " never had the focus";
    ASSERT_TRUE(x->waitGone(box)) << "box " << i;
  }
  EXPECT_EQ(p.errors(), "");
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
    ASSERT_TRUE(boxCentredOver(box, form)) << "the box is not where it stays";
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

// The box as drawn, written down at 96 dpi: its size for the prompt of
// rt_program's "boxlines" (three lines of "Line pitch", an icon, "Box
// title"), without a caption of its own; its OK button in it; the pitch of
// its lines, which is the height of its font; and the caption band the box
// draws above all that when no window manager draws a title bar.
struct Golden {
  int width, height;
  int buttonX, buttonY, buttonWidth, buttonHeight;
  int pitch;
  int caption;
};
// Xft with DejaVu Sans as the only font, 13 px high.
constexpr Golden kXftGolden{180, 126, 50, 83, 80, 27, 17, 25};
// The core font "fixed", 13 px high.
constexpr Golden kCoreGolden{180, 110, 50, 71, 80, 23, 13, 21};

constexpr std::uint32_t kFace = 0xF0F0F0, kCaption = 0x0078D7, kButtonEdge = 0x0078D7, kButton = 0xE1E1E1,
                        kButtonPressed = 0xCCE4F7, kWhite = 0xFFFFFF;

// The fonts a case's program finds.
enum class Fonts {
  dejaVu,  // Xft, with DejaVu Sans as its only font
  none,    // Xft, finding no font: the box falls back to a core font
  noXft,   // no libXft (a stand-in with none of its functions): a core font
};

// A grab of the box's window.
struct Shot {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// Dark enough to be ink of the text (black, or nearly, where it is blended).
bool ink(std::uint32_t rgb) { return (rgb >> 16 & 0xFF) < 0x60 && (rgb >> 8 & 0xFF) < 0x60 && (rgb & 0xFF) < 0x60; }

// The first row of each run of rows with ink, from row `top` to `bottom`.
std::vector<int> inkRuns(const Shot& s, int top, int bottom) {
  std::vector<int> starts;
  bool before = false;
  for (int y = top; y < bottom; ++y) {
    bool any = false;
    for (int x = 0; x < s.width && !any; ++x) any = ink(s.at(x, y));
    if (any && !before) starts.push_back(y);
    before = any;
  }
  return starts;
}

class MessageBoxDrawn : public RuntimeX {
 protected:
  // A screen of its own under the same window manager, in place of the
  // fixture's: 8-bit PseudoColor, whose colours are cells that clients
  // allocate; DirectColor, where the box is made on a TrueColor visual of
  // its own; or one smaller than the box.
  void useScreen(int width, int height, int depth, std::vector<std::string> extraArgs = {}) {
    x.reset();
    test::XServerOptions options;
    options.windowManager = windowManager();
    options.width = width;
    options.height = height;
    options.depth = depth;
    options.extraArgs = std::move(extraArgs);
    server = std::make_unique<test::XServer>(options);
    ASSERT_TRUE(server->ok()) << server->error();
    x = std::make_unique<test::XClient>(server->display());
    ASSERT_TRUE(x->ok());
  }

  // Empty where the box is not all on the screen (nothing can be read).
  Shot grab(const test::Geometry& g) {
    std::vector<std::uint32_t> pixels = x->grab(g.x, g.y, g.width, g.height);
    if (pixels.empty()) return {};
    return {g.width, g.height, std::move(pixels)};
  }
};

INSTANTIATE_TEST_SUITE_P(WindowManager, MessageBoxDrawn, ::testing::Values("", "openbox", "icewm", "fluxbox"),
                         test::windowManagerName);

// The box as drawn, against the golden description, in each font and on a
// colormapped screen too: its size; its caption, drawn by the box exactly
// when no window manager runs; its lines one font height apart; its face;
// its OK button, drawn pressed (its label one pixel right and down) only
// while the pointer is over it and dismissing the box only when released
// there; the class and hints a window manager reads; and not one X error.
TEST_P(MessageBoxDrawn, DrawsWhatTheGoldenDescriptionSays) {
  ASSERT_TRUE(std::filesystem::exists(FontConfig::kDejaVuSans)) << "fonts-dejavu-core is not installed";
  // The screen a case runs on, each after the one before.
  enum class Screen {
    fixture,      // the fixture's
    colormapped,  // 8-bit PseudoColor, 1024x768
    directColor,  // a DirectColor default visual (-cc 5), 1024x768
    small,        // 200x150, lower than the box would be
  };
  struct Case {
    const char* what;
    Fonts fonts;
    Screen screen;
    const Golden& golden;  // on a small screen only its caption band and pitch: the box fits the screen instead
  };
  Screen screen = Screen::fixture;
  for (const Case& c : {Case{"Xft", Fonts::dejaVu, Screen::fixture, kXftGolden},
                        {"a core font: Xft finds no font", Fonts::none, Screen::fixture, kCoreGolden},
                        {"a core font: no Xft", Fonts::noXft, Screen::fixture, kCoreGolden},
                        {"Xft on an 8-bit PseudoColor screen", Fonts::dejaVu, Screen::colormapped, kXftGolden},
                        {"a core font on an 8-bit PseudoColor screen", Fonts::noXft, Screen::colormapped, kCoreGolden},
                        {"Xft on a DirectColor screen", Fonts::dejaVu, Screen::directColor, kXftGolden},
                        {"Xft on a 200x150 screen", Fonts::dejaVu, Screen::small, kXftGolden}}) {
    SCOPED_TRACE(c.what);
    // openbox runs on no DirectColor screen ("ObRender-Critical: Unsupported
    // visual class"): there the box is drawn with no window manager and icewm.
    if (c.screen == Screen::directColor && std::string(windowManager()) == "openbox") continue;
    if (c.screen != screen) {
      screen = c.screen;
      if (screen == Screen::colormapped) useScreen(1024, 768, 8);
      if (screen == Screen::directColor) useScreen(1024, 768, 24, {"-cc", "5"});
      if (screen == Screen::small) useScreen(200, 150, 24);
      if (HasFatalFailure()) return;
    }
    const bool small = screen == Screen::small;
    const Golden& want = c.golden;
    // DejaVu Sans for the program with no Xft too: were the real libXft
    // loaded after all, it would draw in it, at a pitch of its own.
    FontConfig fonts(c.fonts != Fonts::none);
    ASSERT_TRUE(std::filesystem::exists(fonts.file())) << "no fontconfig file made";
    std::vector<std::pair<std::string, std::string>> env{{"FONTCONFIG_FILE", fonts.file()}};
    if (c.fonts == Fonts::noXft) env.emplace_back("LD_LIBRARY_PATH", BF_XFT_HIDDEN_DIR);
    // On the small screen a prompt that has to be wrapped to its width.
    Program p(small ? "boxsmall" : "boxlines", server->display(), env);
    ASSERT_TRUE(p.waitFor("box-shown"));
    Window form = findWindow(kTitle, p.pid());
    Window box = findWindow("Box title");
    ASSERT_NE(box, None);

    const int band = wm() ? 0 : want.caption;
    if (!small) {
      EXPECT_TRUE(boxCentredOver(box, form)) << "the box is not centred over the form";
    } else {
      // Where it stays: on the screen with its frame (under a window
      // manager that tells the frame only once the box is shown, once the
      // box is laid out and placed again for it).
      test::XClient::waitUntil([&] {
        const test::Geometry o = outer(box);
        return o.x >= 0 && o.y >= 0 && o.x + o.width <= 200 && o.y + o.height <= 150;
      });
    }
    const test::Geometry g = x->geometry(box);
    int bx = want.buttonX, by = band + want.buttonY, bw = want.buttonWidth, bh = want.buttonHeight;
    Shot s;
    if (small) {
      // The box with its frame on the screen, and in it the whole button,
      // found as the lowest row of its edge colour and the column above its
      // left end.
      const test::Geometry o = outer(box);
      EXPECT_TRUE(o.x >= 0 && o.y >= 0 && o.x + o.width <= 200 && o.y + o.height <= 150)
          << "the box with its frame at " << o.width << "x" << o.height << "+" << o.x << "+" << o.y;
      const bool drawn = test::XClient::waitUntil([&] {
        s = grab(g);
        bw = 0;
        for (int y = s.height - 1; y > band && bw == 0; --y) {
          int left = -1, right = -1;
          for (int xi = 0; xi < s.width; ++xi)
            if (s.at(xi, y) == kButtonEdge) right = xi, left = left < 0 ? xi : left;
          if (right - left + 1 < want.buttonWidth) continue;
          bx = left;
          bw = right - left + 1;
          by = y;
          while (by > band && s.at(bx, by - 1) == kButtonEdge) --by;
          bh = y - by + 1;
        }
        return bw == want.buttonWidth && bh == want.buttonHeight;
      });
      ASSERT_TRUE(drawn) << "no button of " << want.buttonWidth << "x" << want.buttonHeight << " drawn; found " << bw
                         << "x" << bh << "+" << bx << "+" << by << " in " << g.width << "x" << g.height << "+" << g.x
                         << "+" << g.y;
    } else {
      EXPECT_EQ(std::make_pair(g.width, g.height), std::make_pair(want.width, want.height + band));
      const bool drawn = test::XClient::waitUntil([&] {
        s = grab(g);
        return s.width > bx + bw && s.height > by + bh && s.at(bx, by) == kButtonEdge;
      });
      ASSERT_TRUE(drawn) << "no button drawn at " << bx << "," << by;
    }

    // The button's edge exactly on its rectangle, the face around it.
    EXPECT_EQ(s.at(bx + bw - 1, by + bh - 1), kButtonEdge);
    EXPECT_EQ(s.at(bx - 1, by), kFace);
    EXPECT_EQ(s.at(bx + bw, by + bh - 1), kFace);
    EXPECT_EQ(s.at(bx, by + bh), kFace);
    EXPECT_EQ(s.at(1, s.height - 2), kFace);
    // The caption band: the box's own exactly when no window manager draws one.
    for (int y = 0; y < band; ++y) EXPECT_EQ(s.at(1, y), kCaption) << "caption row " << y;
    EXPECT_EQ(s.at(1, band), kFace) << "the first row under the caption";
    long white = 0;
    for (int y = 0; y < band; ++y)
      for (int xi = 0; xi < s.width; ++xi) white += s.at(xi, y) == kWhite;
    EXPECT_EQ(white > 20, !wm()) << white << " white pixels of a title in the caption";
    // Three lines, one font height apart (on the small screen, one
    // "Wrapped to width" each: the prompt wrapped to the screen's width).
    std::vector<int> lines = inkRuns(s, band, by);
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i] - lines[i - 1], want.pitch) << "line " << i;

    // What a window manager reads: the form's class, and hints that ask for
    // input and a normal (not iconic) window.
    XClassHint boxClass{}, formClass{};
    ASSERT_TRUE(XGetClassHint(dpy(), box, &boxClass));
    ASSERT_TRUE(XGetClassHint(dpy(), form, &formClass));
    EXPECT_STRNE(boxClass.res_name, "");
    EXPECT_STRNE(boxClass.res_class, "");
    EXPECT_STREQ(boxClass.res_name, formClass.res_name);
    EXPECT_STREQ(boxClass.res_class, formClass.res_class);
    for (XClassHint* h : {&boxClass, &formClass}) {
      XFree(h->res_name);
      XFree(h->res_class);
    }
    XWMHints* hints = XGetWMHints(dpy(), box);
    ASSERT_NE(hints, nullptr) << "no WM_HINTS";
    EXPECT_TRUE((hints->flags & InputHint) && hints->input == True) << "flags " << hints->flags;
    EXPECT_TRUE((hints->flags & StateHint) && hints->initial_state == NormalState) << "flags " << hints->flags;
    XFree(hints);

    // OK drawn pressed while the pointer is over it, released elsewhere.
    const int okX = g.x + bx + bw / 2, okY = g.y + by + bh / 2, awayX = g.x - 10, awayY = okY;
    auto button = [&](std::uint32_t rgb) {  // a point inside the button, left of its label
      return test::XClient::waitUntil([&] { return x->grab(g.x + bx + 3, g.y + by + bh / 2, 1, 1)[0] == rgb; });
    };
    auto moveTo = [&](int rx, int ry) {
      XTestFakeMotionEvent(dpy(), -1, rx, ry, 0);
      XSync(dpy(), False);
    };
    EXPECT_TRUE(button(kButton)) << "not drawn released before a press";
    moveTo(okX, okY);
    XTestFakeButtonEvent(dpy(), 1, True, 0);
    XSync(dpy(), False);
    EXPECT_TRUE(button(kButtonPressed)) << "not drawn pressed";
    // The label's bounding box: what inside the button's edge is not of its face colour.
    auto label = [&](const Shot& shot) {
      const std::uint32_t face = shot.at(bx + 1, by + 1);
      std::array<int, 4> extent{s.width, s.height, -1, -1};  // left, top, right, bottom
      for (int y = by + 1; y < by + bh - 1; ++y)
        for (int xi = bx + 1; xi < bx + bw - 1; ++xi)
          if (shot.at(xi, y) != face)
            extent = {std::min(extent[0], xi), std::min(extent[1], y), std::max(extent[2], xi), std::max(extent[3], y)};
      return extent;
    };
    const std::array<int, 4> released = label(s);
    EXPECT_EQ(label(grab(g)), (std::array<int, 4>{released[0] + 1, released[1] + 1, released[2] + 1, released[3] + 1}))
        << "the label not one pixel right and down while pressed";
    moveTo(awayX, awayY);
    EXPECT_TRUE(button(kButton)) << "drawn pressed with the pointer away";
    moveTo(okX, okY);
    EXPECT_TRUE(button(kButtonPressed)) << "not drawn pressed with the pointer back";
    moveTo(awayX, awayY);
    XTestFakeButtonEvent(dpy(), 1, False, 0);
    XSync(dpy(), False);
    ASSERT_TRUE(x->ping(box)) << "the box did not answer a ping";
    EXPECT_FALSE(p.logged("dismissed")) << "released away from OK, yet dismissed";
    EXPECT_TRUE(button(kButton)) << "drawn pressed after the release";
    x->click(okX, okY);
    EXPECT_TRUE(p.waitFor("dismissed"));

    closeRequest(form);
    EXPECT_TRUE(exitedWith(p.exit(), rt::kExitClosed));
    EXPECT_EQ(p.errors(), "");
    if (HasFailure())
      std::fprintf(stderr, "box %dx%d, lines at %s\n", g.width, g.height, testing::PrintToString(lines).c_str());
    endProgram(p);
  }
}

}  // namespace
