// The DirectX 7 objects against a private Xvfb per test: the pixels a blit
// leaves in a window (1:1, stretched, partly off the screen) on 24-, 30-, 16-
// and 15-bit screens, with and without MIT-SHM and against a server that
// refuses our segments; clipping by overlapping windows; a screen that
// grows (Xephyr); two roots, and a connection closed and reopened under a
// root; window rectangles and bad windows.

#include "tests/dx7/x11_fixture.h"

namespace {

using namespace dx7x;

// ---- Pixels on every kind of screen and presentation path -------------------

struct ScreenCase {
  const char* name;
  test::XServerOptions options;
  bool shm;  // whether a buffer shared with the server is in use
  DDPIXELFORMAT format;  // what a surface of the screen's format describes
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class Pixels : public X11Test, public ::testing::WithParamInterface<ScreenCase> {
  test::XServerOptions options() const override { return GetParam().options; }
};

TEST_P(Pixels, BlitGivesTheExactPixels) {
  const std::uint32_t grey = pixelOf(0xFF808080);
  Window same = window(100, 80, kPicW, kPicH, grey);  // 1:1
  Window stretched = window(300, 200, 23, 17, grey);
  Window corner = window(0, 0, 30, 20, grey);
  Window big = window(400, 500, 40, 30, grey);
  {
    Rig s = build(same);
    EXPECT_EQ(s.imageDesc.lWidth, kPicW);
    EXPECT_EQ(s.imageDesc.lHeight, kPicH);
    EXPECT_EQ(s.imageDesc.ddpfPixelFormat, GetParam().format);
    RECT r;
    ASSERT_EQ(s.root->GetWindowRect(HWND(same), r), S_OK);
    EXPECT_EQ(r, (RECT{100, 80, 100 + kPicW, 80 + kPicH}));
    ASSERT_EQ(blt(s, r), S_OK);
    EXPECT_TRUE(screenShows(r, r, grey));

    // Stretched by uneven factors: every column and row by the rule.
    ASSERT_EQ(s.clipper->SetHWnd(HWND(stretched)), S_OK);
    ASSERT_EQ(s.root->GetWindowRect(HWND(stretched), r), S_OK);
    ASSERT_EQ(blt(s, r), S_OK);
    EXPECT_TRUE(screenShows(r, r, grey));

    // Partly off the screen: the visible part is sampled as if the whole
    // destination were there; the rest of the window keeps its background.
    ASSERT_EQ(s.clipper->SetHWnd(HWND(corner)), S_OK);
    RECT off{-10, -5, 20, 15};
    ASSERT_EQ(blt(s, off), S_OK);
    EXPECT_TRUE(screenShows(off, {0, 0, 30, 20}, grey));

    // A destination larger than the window draws only inside the window.
    ASSERT_EQ(s.clipper->SetHWnd(HWND(big)), S_OK);
    RECT over{390, 490, 450, 540};
    ASSERT_EQ(blt(s, over), S_OK);
    XImage* img = XGetImage(probe_, DefaultRootWindow(probe_), 385, 485, 70, 60, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 70; ++x) {
        int px = 385 + x, py = 485 + y;
        bool inWindow = px >= 400 && px < 440 && py >= 500 && py < 530;
        std::uint32_t want =
            inWindow ? pixelOf(pattern_[std::size_t(dx7test::sourceIndex(py - 490, 50, kPicH) * kPicW +
                                                    dx7test::sourceIndex(px - 390, 60, kPicW))])
                     : 0;  // the root's own black
        ASSERT_EQ(std::uint32_t(XGetPixel(img, x, y)), want) << "at " << px << ", " << py;
      }
    XDestroyImage(img);
    EXPECT_EQ(sharedBuffersOf(getpid()), GetParam().shm ? 1 : 0);
  }
  // The root and its segment went with the set-up.
  EXPECT_EQ(sharedBuffersOf(getpid()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, Pixels,
    ::testing::Values(ScreenCase{"depth24", screen(24), true, kRgb888},
                      ScreenCase{"depth16", screen(16), true, kRgb565},
                      ScreenCase{"depth15", screen(15), true, {32, DDPF_RGB, 0, 16, 0x7C00, 0x03E0, 0x001F, 0}},
                      // 10 bits a channel in a 32-bit pixel.
                      ScreenCase{"depth30", screen(30), true, {32, DDPF_RGB, 0, 32, 0x3FF00000, 0x000FFC00, 0x03FF, 0}},
                      ScreenCase{"noShmExtension", screen(24, {"-extension", "MIT-SHM"}), false, kRgb888},
                      // The server sees none of our System V segments but
                      // takes the buffer by descriptor.
                      ScreenCase{"otherIpcNamespace16", screen(16, {}, true), true, kRgb565},
                      ScreenCase{"otherIpcNamespace24", screen(24, {}, true), true, kRgb888}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Clipping by other windows ----------------------------------------------

TEST_F(X11Test, OverlappingWindowIsNotPaintedOverWithAClipper) {
  const std::uint32_t grey = 0x808080, red = 0xFF0000;
  Window target = window(50, 50, 60, 40, grey);
  Window above = window(70, 60, 20, 20, red);  // mapped later: on top
  Rig s = build(target);
  RECT r;
  ASSERT_EQ(s.root->GetWindowRect(HWND(target), r), S_OK);
  ASSERT_EQ(blt(s, r), S_OK);
  // Outside the covering window, the picture; inside it, its own red.
  EXPECT_TRUE(screenShows(r, {50, 50, 70, 90}, 0));
  EXPECT_TRUE(screenShows(r, {90, 50, 110, 90}, 0));
  EXPECT_TRUE(screenShows({0, 0, 0, 0}, {70, 60, 90, 80}, red));

  // Without a clipper the primary surface is the whole screen: over everything.
  ASSERT_EQ(s.primary->SetClipper(nullptr), S_OK);
  ASSERT_EQ(blt(s, r), S_OK);
  EXPECT_TRUE(screenShows(r, {50, 50, 110, 90}, 0));
  (void)above;
}

// The root remembers what its presentation buffer holds, so the second of
// two identical blits only presents again: it must still redraw what was
// painted over, and a different picture must never reuse the old pixels.
// Without MIT-SHM the repeat is the server's copy of what it was sent: a
// repaint sends its picture once. With it, the first presentation at a
// size goes through the socket, and the next makes the shared buffer.
struct RepeatCase {
  const char* name;
  test::XServerOptions options;
  bool sendsPixels[4];  // the four blits of two repaints
};
void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class Repeats : public X11Test, public ::testing::WithParamInterface<RepeatCase> {
  test::XServerOptions options() const override { return GetParam().options; }
};

TEST_P(Repeats, ARepeatedBlitPresentsAgainAndANewPictureIsDrawnAnew) {
  Window target = window(40, 30, 90, 70, 0x808080);
  Rig s = build(target);
  test::SentBytes sent(x11::display());
  const bool* sendsPixels = GetParam().sendsPixels;
  // The bytes of one blit, against the picture's 90 × 70 × 4.
  auto sendsAsExpected = [&](int blit) {
    const std::uint64_t bytes = sent.take(), frame = 90 * 70 * 4;
    return sendsPixels[blit] ? bytes >= frame : bytes < 512;
  };
  RECT r;
  ASSERT_EQ(s.root->GetWindowRect(HWND(target), r), S_OK);
  sent.take();
  ASSERT_EQ(blt(s, r), S_OK);
  EXPECT_TRUE(sendsAsExpected(0));
  ASSERT_TRUE(screenShows(r, {40, 30, 130, 100}, 0));

  XClearWindow(probe_, target);  // grey over the picture
  XSync(probe_, False);
  ASSERT_EQ(blt(s, r), S_OK);
  EXPECT_TRUE(sendsAsExpected(1));
  EXPECT_TRUE(screenShows(r, {40, 30, 130, 100}, 0));

  // A new picture of the same size, on a new device of the same root, into
  // the same rectangle.
  for (std::uint32_t& c : pattern_) c ^= 0x00FFFFFF;
  dx7test::writeFile(picture(), dx7test::makeBmp(kPicW, kPicH, pattern_));
  Rig next = build(target, s.root);
  sent.take();
  ASSERT_EQ(blt(next, r), S_OK);
  EXPECT_TRUE(sendsAsExpected(2));
  EXPECT_TRUE(screenShows(r, {40, 30, 130, 100}, 0));
  XClearWindow(probe_, target);
  XSync(probe_, False);
  ASSERT_EQ(blt(next, r), S_OK);
  EXPECT_TRUE(sendsAsExpected(3));
  EXPECT_TRUE(screenShows(r, {40, 30, 130, 100}, 0));
}

INSTANTIATE_TEST_SUITE_P(Screens, Repeats,
                         ::testing::Values(RepeatCase{"shm", screen(24), {true, false, false, false}},
                                           RepeatCase{"noShmExtension", screen(24, {"-extension", "MIT-SHM"}),
                                                      {true, false, true, false}}),
                         [](const auto& p) { return std::string(p.param.name); });

// What a presentation buffer holds is named by the source surface's serial,
// so two roots' first surfaces must not share one: a root that presents
// its own picture and then another root's, into the same rectangle, must
// draw the other root's picture, not present its own again.
TEST_F(X11Test, SurfacesOfTwoRootsAreToldApart) {
  Window target = window(40, 30, 90, 70, 0x808080);
  Rig first = build(target);
  const std::vector<std::uint32_t> firstPattern = pattern_;
  for (std::uint32_t& c : pattern_) c ^= 0x00FFFFFF;
  dx7test::writeFile(picture(), dx7test::makeBmp(kPicW, kPicH, pattern_));
  Rig second = build(target);  // a new root
  RECT r;
  ASSERT_EQ(second.root->GetWindowRect(HWND(target), r), S_OK);
  ASSERT_EQ(blt(second, r), S_OK);
  ASSERT_TRUE(screenShows(r, {40, 30, 130, 100}, 0));
  RECT src{0, 0, kPicW, kPicH};
  ASSERT_EQ(second.primary->Blt(r, first.image.get(), src, DDBLT_WAIT, nullptr), S_OK);
  pattern_ = firstPattern;
  EXPECT_TRUE(screenShows(r, {40, 30, 130, 100}, 0));
}

// A closed connection's GCs, segment and pixmap are gone with it, even
// when the reopened connection's Display lands at the old one's address
// (the allocator hands the freed block straight back). A root made before
// the close starts afresh on the new connection, and when it goes it frees
// nothing of the new one's, whose ids may be the very same numbers.
class Reopens : public X11Test, public ::testing::WithParamInterface<bool> {
  test::XServerOptions options() const override {
    return GetParam() ? screen(24) : screen(24, {"-extension", "MIT-SHM"});
  }
};

TEST_P(Reopens, ARootOutlivesAReopenedConnection) {
  Window target = window(40, 30, 90, 70, 0x808080);
  RECT r{40, 30, 130, 100};
  // Three pictures at r: the first goes through the socket; with MIT-SHM
  // the second makes the shared buffer and the third uses it; without, the
  // server's pixmap takes each.
  auto presents = [&](Rig& s) {
    return blt(s, r) == S_OK && blt(s, r, {0, 0, kPicW - 1, kPicH}) == S_OK && blt(s, r) == S_OK;
  };
  Rig before = build(target);
  ASSERT_TRUE(presents(before));
  Display* old = x11::current();
  x11::close();
  Display* reopened = x11::display();
  ASSERT_NE(reopened, nullptr);
  RecordProperty("addressReused", reopened == old ? "yes" : "no");

  XClearWindow(probe_, target);
  XSync(probe_, False);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(presents(before));
  EXPECT_TRUE(screenShows(r, r, 0));
  Rig after = build(target);  // a root made on the new connection
  ASSERT_TRUE(presents(after));
  XClearWindow(probe_, target);
  XSync(probe_, False);
  // The first root has the new connection's GCs now; closing once more
  // and releasing it while the last root holds its own must leave those.
  x11::close();
  ASSERT_NE(x11::display(), nullptr);
  ASSERT_TRUE(presents(after));
  before = {};
  XClearWindow(probe_, target);
  XSync(probe_, False);
  EXPECT_EQ(blt(after, r), S_OK);
  EXPECT_TRUE(screenShows(r, r, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Screens, Reopens, ::testing::Values(true, false),
                         [](const auto& p) { return std::string(p.param ? "shm" : "noShmExtension"); });

// The screen's size may change under a root (RandR: a monitor added, a
// nested or remote screen resized). A window reaching past the old edge is
// drawn whole once the screen has grown to hold it: whether the event loop
// has handed the change to the connection, or the change still waits in
// the queue when the blit comes.
class ResizableScreen : public X11Test {
 protected:
  test::XServerOptions options() const override {
    test::XServerOptions o;
    o.width = 800;
    o.height = 600;
    o.resizable = true;
    return o;
  }
  void SetUp() override {
    if (!test::haveProgram("Xephyr")) GTEST_SKIP() << "Xephyr is not installed";
    X11Test::SetUp();
  }
};

TEST_F(ResizableScreen, AScreenThatGrowsIsDrawnToItsNewEdge) {
  const std::uint32_t grey = pixelOf(0xFF808080);
  Window target = window(700, 100, 200, 60, grey);
  RECT r{700, 100, 900, 160};
  Rig s = build(target);
  ASSERT_EQ(blt(s, r), S_OK);
  EXPECT_TRUE(screenShows(r, {700, 100, 800, 160}, grey));
  Display* shared = x11::current();
  ASSERT_NE(shared, nullptr);
  // What the run time's loop does with every event, for all that the
  // server has sent so far.
  auto handOverEvents = [&] {
    XSync(shared, False);
    while (x11::events::take([](const xcb_generic_event_t&) { return true; })) {
    }
  };

  ASSERT_EQ(server_->resize(1024, 768), "");
  handOverEvents();
  XClearWindow(probe_, target);
  XSync(probe_, False);
  ASSERT_EQ(blt(s, r), S_OK);
  EXPECT_TRUE(screenShows(r, r, grey));

  ASSERT_EQ(server_->resize(800, 600), "");
  handOverEvents();
  ASSERT_EQ(server_->resize(1024, 768), "");  // its report left in the queue
  XClearWindow(probe_, target);
  XSync(probe_, False);
  ASSERT_EQ(blt(s, r), S_OK);
  EXPECT_TRUE(screenShows(r, r, grey));
}

// ---- Window rectangles and bad windows --------------------------------------

TEST_F(X11Test, WindowRectIsTheWholeRectangleOnTheScreen) {
  Window parent = window(100, 80, 300, 200);
  Window child = window(5, 7, 40, 30, 0, parent);
  Window bordered = window(20, 30, 50, 60, 0, child, 2);
  auto root = com::create<DirectX7>(kDirectX7Class);
  RECT r;
  ASSERT_EQ(root->GetWindowRect(HWND(child), r), S_OK);
  EXPECT_EQ(r, (RECT{105, 87, 145, 117}));
  ASSERT_EQ(root->GetWindowRect(HWND(bordered), r), S_OK);
  EXPECT_EQ(r, (RECT{125, 117, 125 + 54, 117 + 64}));
}

TEST_F(X11Test, BadWindowsFailTheCallAndTheProcessGoesOn) {
  Window good = window(10, 10, 20, 20);
  Rig s = build(good);
  const HWND bad = HWND(good + 0x1000);
  RECT r{1, 2, 3, 4};

  testing::internal::CaptureStderr();
  EXPECT_EQ(s.root->GetWindowRect(bad, r), DDERR_INVALIDPARAMS);
  std::string err = testing::internal::GetCapturedStderr();
  char want[128];
  std::snprintf(want, sizeof want, "brackenfell: GetWindowRect: E_INVALIDARG: window 0x%X: BadDrawable",
                unsigned(bad));
  EXPECT_EQ(err.rfind(want, 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(r, (RECT{1, 2, 3, 4}));  // left alone

  testing::internal::CaptureStderr();
  EXPECT_TRUE(failed(s.root->GetWindowRect(0, r)));
  EXPECT_TRUE(failed(s.device->SetCooperativeLevel(bad, DDSCL_NORMAL)));
  EXPECT_TRUE(failed(s.clipper->SetHWnd(bad)));
  // A pixmap id is a drawable but not a window.
  Pixmap pixmap = XCreatePixmap(probe_, DefaultRootWindow(probe_), 4, 4, unsigned(DefaultDepth(probe_, 0)));
  XSync(probe_, False);
  EXPECT_TRUE(failed(s.root->GetWindowRect(HWND(pixmap), r)));
  // The clipper's window destroyed under it: the blit fails.
  XDestroyWindow(probe_, good);
  XSync(probe_, False);
  EXPECT_TRUE(failed(blt(s, {10, 10, 30, 30})));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5) << err;

  Window other = window(40, 40, 10, 10);
  EXPECT_EQ(s.root->GetWindowRect(HWND(other), r), S_OK);
  EXPECT_EQ(s.clipper->SetHWnd(HWND(other)), S_OK);
  EXPECT_EQ(blt(s, r), S_OK);
}

// A second screen of the same server: a window there is no window of ours
// to draw to, as the default screen's surfaces cannot reach it.
class TwoScreens : public X11Test {
  test::XServerOptions options() const override { return screen(24, {"-screen", "1", "320x240x24"}); }
};

TEST_F(TwoScreens, AWindowOnAnotherScreenFailsTheCall) {
  ASSERT_EQ(ScreenCount(probe_), 2);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  Window there = XCreateWindow(probe_, RootWindow(probe_, 1), 10, 10, 20, 20, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &a);
  XMapWindow(probe_, there);
  XSync(probe_, False);
  auto root = com::create<DirectX7>(kDirectX7Class);
  Ptr<DirectDraw7> device;
  ASSERT_EQ(root->DirectDrawCreate(u"", device.put()), S_OK);
  Ptr<DirectDrawClipper> clipper;
  ASSERT_EQ(device->CreateClipper(0, clipper.put()), S_OK);
  RECT r{1, 2, 3, 4};

  testing::internal::CaptureStderr();
  EXPECT_EQ(root->GetWindowRect(HWND(there), r), DDERR_INVALIDPARAMS);
  EXPECT_EQ(clipper->SetHWnd(HWND(there)), DDERR_INVALIDPARAMS);
  std::string err = testing::internal::GetCapturedStderr();
  char want[128];
  std::snprintf(want, sizeof want, "brackenfell: GetWindowRect: E_INVALIDARG: window 0x%X: on another screen\n",
                unsigned(there));
  EXPECT_EQ(err.rfind(want, 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_EQ(r, (RECT{1, 2, 3, 4}));  // left alone
}

}  // namespace
