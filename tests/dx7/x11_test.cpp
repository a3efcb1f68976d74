// The DirectX 7 objects against a private Xvfb per test: the pixels a blit
// leaves in a window (1:1, stretched, partly off the screen) on 24-, 30-, 16-
// and 15-bit screens, with and without MIT-SHM and against a server that
// refuses our segments; clipping by overlapping windows; a screen that
// grows (Xephyr); two roots, and a connection closed and reopened under a
// root; window rectangles; failures as statuses with one stderr line; and
// no shared memory left behind when the objects go or the process is killed.

// NOTE: GoogleTest before Xlib, whose None and Bool macros break it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/com/registry.h"
#include "platform/dx7/dx7.h"
#include "platform/dx7/present.h"
#include "platform/dx7/x11.h"
#include "platform/x11/connection.h"
#include "tests/dx7/support.h"
#include "tests/support/proc.h"
#include "tests/support/sent.h"
#include "tests/support/xserver.h"

namespace {

using namespace dx7;
using com::Ptr;
using test::sharedBuffersOf;

constexpr int kPicW = 7, kPicH = 5;

test::XServerOptions screen(int depth, std::vector<std::string> extraArgs = {}, bool unshareIpc = false,
                            std::string inNamespace = {}) {
  test::XServerOptions o;
  o.depth = depth;
  o.extraArgs = std::move(extraArgs);
  o.unshareIpc = unshareIpc;
  o.inNamespace = std::move(inNamespace);
  return o;
}

// The objects of one set-up, the way the program builds them.
struct Rig {
  Ptr<DirectX7> root;
  Ptr<DirectDraw7> device;
  Ptr<DirectDrawSurface7> primary, image;
  Ptr<DirectDrawClipper> clipper;
  DDSURFACEDESC2 imageDesc;
};

class X11Test : public ::testing::Test {
 protected:
  void start(const test::XServerOptions& options = {}) {
    server_ = std::make_unique<test::XServer>(options);
    // A new IPC namespace needs root (CI has it); elsewhere the case is skipped.
    if (!server_->ok() && options.unshareIpc && geteuid() != 0)
      GTEST_SKIP() << "Xvfb under unshare --ipc needs root: " << server_->error();
    ASSERT_TRUE(server_->ok()) << server_->error();
    server_->exportDisplay();
    dx7::registerX11Classes();
    probe_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(probe_, nullptr);
    dx7test::writeFile(picture(), dx7test::makeBmp(kPicW, kPicH, pattern_));
  }
  void TearDown() override {
    if (probe_) XCloseDisplay(probe_);
    x11::close();
  }

  std::string picture() const { return dir_.file("background.bmp"); }
  std::u16string picture16() const {
    std::string p = picture();
    return std::u16string(p.begin(), p.end());
  }

  // A mapped window of the probe connection, with a solid background.
  Window window(int x, int y, int w, int h, unsigned long background = 0, Window parent = None, int border = 0) {
    XSetWindowAttributes a{};
    a.background_pixel = background;
    a.override_redirect = True;
    Window win = XCreateWindow(probe_, parent ? parent : DefaultRootWindow(probe_), x, y, unsigned(w), unsigned(h),
                               unsigned(border), CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWOverrideRedirect, &a);
    XMapWindow(probe_, win);
    XSync(probe_, False);
    return win;
  }

  // A set-up on `root`, or on a new root.
  Rig build(Window target, Ptr<DirectX7> root = nullptr) {
    Rig s;
    s.root = root ? root : com::create<DirectX7>(kDirectX7Class);
    com::check(s.root->DirectDrawCreate(u"", s.device.put()), "DirectDrawCreate");
    com::check(s.device->SetCooperativeLevel(HWND(target), DDSCL_NORMAL), "SetCooperativeLevel");
    DDSURFACEDESC2 screenDesc;
    screenDesc.lFlags = DDSD_CAPS;
    screenDesc.ddsCaps.lCaps = DDSCAPS_PRIMARYSURFACE;
    com::check(s.device->CreateSurface(screenDesc, s.primary.put()), "CreateSurface");
    s.imageDesc.lFlags = DDSD_CAPS;
    s.imageDesc.ddsCaps.lCaps = DDSCAPS_OFFSCREENPLAIN;
    com::check(s.device->CreateSurfaceFromFile(picture16(), s.imageDesc, s.image.put()), "CreateSurfaceFromFile");
    com::check(s.device->CreateClipper(0, s.clipper.put()), "CreateClipper");
    com::check(s.clipper->SetHWnd(HWND(target)), "SetHWnd");
    com::check(s.primary->SetClipper(s.clipper.get()), "SetClipper");
    return s;
  }

  HRESULT blt(Rig& s, RECT dest, RECT src = {0, 0, kPicW, kPicH}) {
    return s.primary->Blt(dest, s.image.get(), src, DDBLT_WAIT, nullptr);
  }

  std::uint32_t pixelOf(std::uint32_t argb) {
    Visual* v = DefaultVisual(probe_, DefaultScreen(probe_));
    return dx7test::toPixel(argb, std::uint32_t(v->red_mask), std::uint32_t(v->green_mask),
                            std::uint32_t(v->blue_mask));
  }

  static std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
  }

  // Compares the screen inside `area` (root coordinates) with the picture
  // stretched onto `dest` by the sampling rule; pixels outside `dest` must
  // be `outside`. Returns the first difference.
  ::testing::AssertionResult screenShows(RECT dest, RECT area, std::uint32_t outside) {
    const int w = area.Right - area.Left, h = area.Bottom - area.Top;
    XImage* img = XGetImage(probe_, DefaultRootWindow(probe_), area.Left, area.Top, unsigned(w), unsigned(h),
                            AllPlanes, ZPixmap);
    if (!img) return ::testing::AssertionFailure() << "XGetImage failed";
    const int dw = dest.Right - dest.Left, dh = dest.Bottom - dest.Top;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (int y = 0; y < h && result; ++y)
      for (int x = 0; x < w && result; ++x) {
        const int px = area.Left + x, py = area.Top + y;
        std::uint32_t want = outside;
        if (px >= dest.Left && px < dest.Right && py >= dest.Top && py < dest.Bottom) {
          int sx = dx7test::sourceIndex(px - dest.Left, dw, kPicW);
          int sy = dx7test::sourceIndex(py - dest.Top, dh, kPicH);
          want = pixelOf(pattern_[std::size_t(sy * kPicW + sx)]);
        }
        std::uint32_t got = std::uint32_t(XGetPixel(img, x, y));
        if (got != want)
          result = ::testing::AssertionFailure()
                   << "at (" << px << ", " << py << ") got 0x" << hex(got) << " want 0x" << hex(want);
      }
    XDestroyImage(img);
    return result;
  }

  dx7test::TempDir dir_;
  std::vector<std::uint32_t> pattern_ = dx7test::testPattern(kPicW, kPicH);
  std::unique_ptr<test::XServer> server_;
  Display* probe_ = nullptr;
};

// ---- Pixels on every kind of screen and presentation path -------------------

struct ScreenCase {
  const char* name;
  test::XServerOptions options;
  bool shm;  // whether a buffer shared with the server is in use
  DDPIXELFORMAT format;  // what a surface of the screen's format describes
};

constexpr DDPIXELFORMAT kRgb888{32, DDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
constexpr DDPIXELFORMAT kRgb565{32, DDPF_RGB, 0, 16, 0xF800, 0x07E0, 0x001F, 0};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class Pixels : public X11Test, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(Pixels, BlitGivesTheExactPixels) {
  start(GetParam().options);
  if (HasFatalFailure() || IsSkipped()) return;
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
  start();
  if (HasFatalFailure() || IsSkipped()) return;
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
// repaint sends its picture once. With it, the first repaint at a size goes
// through the socket, and the next makes the shared buffer.
struct RepeatCase {
  const char* name;
  test::XServerOptions options;
  bool sendsPixels[4];  // the four blits of two repaints
};
void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.name; }

class Repeats : public X11Test, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(Repeats, ARepeatedBlitPresentsAgainAndANewPictureIsDrawnAnew) {
  start(GetParam().options);
  if (HasFatalFailure() || IsSkipped()) return;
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
                         ::testing::Values(RepeatCase{"shm", screen(24), {true, true, false, false}},
                                           RepeatCase{"noShmExtension", screen(24, {"-extension", "MIT-SHM"}),
                                                      {true, false, true, false}}),
                         [](const auto& p) { return std::string(p.param.name); });

// What a presentation buffer holds is named by the source surface's serial,
// so two roots' first surfaces must not share one: a root that presents
// its own picture and then another root's, into the same rectangle, must
// draw the other root's picture, not present its own again.
TEST_F(X11Test, SurfacesOfTwoRootsAreToldApart) {
  start();
  if (HasFatalFailure() || IsSkipped()) return;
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
class Reopens : public X11Test, public ::testing::WithParamInterface<bool> {};

TEST_P(Reopens, ARootOutlivesAReopenedConnection) {
  start(GetParam() ? screen(24) : screen(24, {"-extension", "MIT-SHM"}));
  if (HasFatalFailure() || IsSkipped()) return;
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
TEST_F(X11Test, AScreenThatGrowsIsDrawnToItsNewEdge) {
  if (!test::haveProgram("Xephyr")) GTEST_SKIP() << "Xephyr is not installed";
  test::XServerOptions options;
  options.width = 800;
  options.height = 600;
  options.resizable = true;
  start(options);
  if (HasFatalFailure() || IsSkipped()) return;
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
    while (XPending(shared) > 0) {
      XEvent ev;
      XNextEvent(shared, &ev);
      x11::noteEvent(ev);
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
  start();
  if (HasFatalFailure() || IsSkipped()) return;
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
  start();
  if (HasFatalFailure() || IsSkipped()) return;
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

// ---- The calls' own rules ----------------------------------------------------

TEST_F(X11Test, DeviceRules) {
  start();
  if (HasFatalFailure() || IsSkipped()) return;
  Window win = window(10, 10, 20, 20);
  auto root = com::create<DirectX7>(kDirectX7Class);
  Ptr<DirectDraw7> device;
  testing::internal::CaptureStderr();
  EXPECT_EQ(root->DirectDrawCreate(u"display2", device.put()), DDERR_INVALIDDIRECTDRAWGUID);
  EXPECT_FALSE(device);
  ASSERT_EQ(root->DirectDrawCreate(u"", device.put()), S_OK);

  DDSURFACEDESC2 primaryDesc;
  primaryDesc.lFlags = DDSD_CAPS;
  primaryDesc.ddsCaps.lCaps = DDSCAPS_PRIMARYSURFACE;
  Ptr<DirectDrawSurface7> primary, second;
  EXPECT_EQ(device->CreateSurface(primaryDesc, primary.put()), DDERR_NOCOOPERATIVELEVELSET);
  EXPECT_EQ(device->SetCooperativeLevel(HWND(win), DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE), DDERR_INVALIDPARAMS);
  ASSERT_EQ(device->SetCooperativeLevel(HWND(win), DDSCL_NORMAL), S_OK);
  ASSERT_EQ(device->CreateSurface(primaryDesc, primary.put()), S_OK);
  EXPECT_EQ(device->CreateSurface(primaryDesc, second.put()), DDERR_PRIMARYSURFACEALREADYEXISTS);
  EXPECT_FALSE(second);
  primary = nullptr;  // once it is gone, another may be made
  ASSERT_EQ(device->CreateSurface(primaryDesc, primary.put()), S_OK);

  Ptr<DirectDrawClipper> clipper;
  EXPECT_EQ(device->CreateClipper(1, clipper.put()), DDERR_INVALIDPARAMS);
  ASSERT_EQ(device->CreateClipper(0, clipper.put()), S_OK);
  // Blitting through a clipper with no window.
  ASSERT_EQ(primary->SetClipper(clipper.get()), S_OK);

  DDSURFACEDESC2 plain;
  plain.lFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  plain.ddsCaps.lCaps = DDSCAPS_OFFSCREENPLAIN;
  plain.lWidth = 8;
  plain.lHeight = 6;
  Ptr<DirectDrawSurface7> image;
  ASSERT_EQ(device->CreateSurface(plain, image.put()), S_OK);
  RECT dest{10, 10, 30, 30}, src{0, 0, 8, 6}, outside{0, 0, 9, 6}, empty{10, 10, 10, 30};
  std::int32_t number = 12345;
  EXPECT_EQ(primary->Blt(dest, image.get(), src, DDBLT_WAIT, &number), DDERR_NOCLIPLIST);
  EXPECT_EQ(number, DDERR_NOCLIPLIST);
  ASSERT_EQ(clipper->SetHWnd(HWND(win)), S_OK);
  EXPECT_EQ(primary->Blt(dest, image.get(), outside, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
  EXPECT_EQ(primary->Blt(empty, image.get(), src, DDBLT_WAIT, &number), S_OK);
  EXPECT_EQ(number, S_OK);
  EXPECT_EQ(primary->Blt(dest, image.get(), src, 0x400 /* colour fill */, nullptr), DDERR_UNSUPPORTED);
  EXPECT_EQ(primary->Blt(dest, nullptr, src, DDBLT_WAIT, nullptr), DDERR_INVALIDPARAMS);
  EXPECT_EQ(primary->Blt(dest, primary.get(), src, DDBLT_WAIT, nullptr), DDERR_UNSUPPORTED);
  EXPECT_EQ(image->Blt(dest, image.get(), src, DDBLT_WAIT, &number), DDERR_UNSUPPORTED);  // onto off-screen
  EXPECT_EQ(number, DDERR_UNSUPPORTED);
  EXPECT_EQ(primary->Blt(dest, image.get(), src, DDBLT_WAIT, nullptr), S_OK);
  EXPECT_EQ(device->RestoreAllSurfaces(), S_OK);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("brackenfell: DirectDrawCreate: DDERR_INVALIDDIRECTDRAWGUID: driver \"display2\""),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("brackenfell: CreateSurface: DDERR_PRIMARYSURFACEALREADYEXISTS: "), std::string::npos) << err;
  EXPECT_NE(err.find("brackenfell: Blt: DDERR_INVALIDRECT: source rectangle (0, 0)-(9, 6)"), std::string::npos)
      << err;
}

TEST_F(X11Test, UnsupportedScreenFailsWithAClearStatus) {
  start(screen(8));
  if (HasFatalFailure() || IsSkipped()) return;
  auto root = com::create<DirectX7>(kDirectX7Class);
  Ptr<DirectDraw7> device;
  testing::internal::CaptureStderr();
  EXPECT_EQ(root->DirectDrawCreate(u"", device.put()), DDERR_UNSUPPORTEDFORMAT);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("brackenfell: DirectDrawCreate: DDERR_UNSUPPORTEDFORMAT: the screen's default visual is "),
            std::string::npos)
      << err;
  // Window rectangles need no pixel format.
  RECT r;
  EXPECT_EQ(root->GetWindowRect(HWND(window(3, 4, 5, 6)), r), S_OK);
  EXPECT_EQ(r, (RECT{3, 4, 8, 10}));
}

// ---- CreateSurfaceFromFile -----------------------------------------------------

TEST_F(X11Test, SurfaceFromFileFillsTheDescription) {
  start(screen(16));
  if (HasFatalFailure() || IsSkipped()) return;
  Rig s = build(window(0, 0, 10, 10));
  // A path with Windows separators, as the program forms it.
  std::u16string path = picture16();
  path[path.rfind(u'/')] = u'\\';
  DDSURFACEDESC2 d;
  d.lFlags = DDSD_CAPS;
  d.ddsCaps.lCaps = DDSCAPS_OFFSCREENPLAIN;
  d.lBackBufferCount = 77;  // left alone
  Ptr<DirectDrawSurface7> image;
  ASSERT_EQ(s.device->CreateSurfaceFromFile(path, d, image.put()), S_OK);
  EXPECT_EQ(d.lFlags, DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT);
  EXPECT_EQ(d.lWidth, kPicW);
  EXPECT_EQ(d.lHeight, kPicH);
  EXPECT_EQ(d.lBackBufferCount, 77);
  EXPECT_EQ(d.ddpfPixelFormat, kRgb565);
}

TEST_F(X11Test, SurfaceFromFileFailuresNameTheFileAndTheReason) {
  start();
  if (HasFatalFailure() || IsSkipped()) return;
  Rig s = build(window(0, 0, 10, 10));
  const std::string fifo = dir_.file("fifo.bmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  dx7test::writeFile(dir_.file("empty.bmp"), {});
  dx7test::writeFile(dir_.file("bad.bmp"), {'B', 'M', 0, 0});
  struct Case {
    std::string path;
    HRESULT status;
    std::string status_name, reason;
  } cases[] = {
      {dir_.file("missing.bmp"), DDERR_NOTFOUND, "DDERR_NOTFOUND", "No such file or directory\n"},
      {dir_.path(), DDERR_INVALIDPARAMS, "E_INVALIDARG", "a directory, not a regular file\n"},
      {fifo, DDERR_INVALIDPARAMS, "E_INVALIDARG", "not a regular file\n"},
      {dir_.file("empty.bmp"), DDERR_INVALIDPARAMS, "E_INVALIDARG", "the file is empty\n"},
      {dir_.file("bad.bmp"), DDERR_INVALIDPARAMS, "E_INVALIDARG", ""},  // the decoder's words
  };
  for (const auto& c : cases) {
    DDSURFACEDESC2 d;
    d.lFlags = DDSD_CAPS;
    d.ddsCaps.lCaps = DDSCAPS_OFFSCREENPLAIN;
    Ptr<DirectDrawSurface7> image;
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.device->CreateSurfaceFromFile(std::u16string(c.path.begin(), c.path.end()), d, image.put()),
              c.status);
    std::string err = testing::internal::GetCapturedStderr();
    const std::string want = "brackenfell: CreateSurfaceFromFile: " + c.status_name + ": " + c.path + ": " + c.reason;
    EXPECT_EQ(err.rfind(want, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(image);
    EXPECT_EQ(d.lFlags, DDSD_CAPS);
  }
}

// ---- Shared memory lifetime --------------------------------------------------------

TEST_F(X11Test, OneSegmentReusedAcrossDevicesAndBlits) {
  start();
  if (HasFatalFailure() || IsSkipped()) return;
  Window win = window(10, 10, 200, 100);
  Rig s = build(win);
  RECT r;
  ASSERT_EQ(s.root->GetWindowRect(HWND(win), r), S_OK);
  for (int repaint = 0; repaint < 5; ++repaint) {
    // Every repaint builds a new device on the same root, as the program does.
    Rig next = build(win, s.root);
    ASSERT_EQ(blt(next, r), S_OK);
    ASSERT_EQ(blt(next, {r.Left, r.Top, r.Left + 50, r.Top + 20}), S_OK);  // smaller: same buffer
    s = next;
  }
  EXPECT_EQ(sharedBuffersOf(getpid()), 1);
  s = {};
  EXPECT_EQ(sharedBuffersOf(getpid()), 0);
}

TEST_F(X11Test, KilledProcessLeavesNoSegment) {
  start();
  if (HasFatalFailure() || IsSkipped()) return;
  Window win = window(10, 10, 64, 48);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens its own connection (the shared one is not open in the
    // parent), draws two pictures (the first goes through the socket, the
    // second makes the segment) and waits to be killed.
    Rig s = build(win);
    Rig next = build(win, s.root);
    RECT r{10, 10, 74, 58};
    char c = blt(s, r) == S_OK && blt(next, r) == S_OK ? 'R' : 'F';
    (void)!write(ready[1], &c, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(c, 'R');
  EXPECT_EQ(sharedBuffersOf(child), 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The server lets go of it when it sees the connection close.
  auto held = [&] { return sharedBuffersOf(child) + test::memfdsMappedBy(server_->pid(), detail::kShmFdName); };
  int left = 1;
  for (int i = 0; i < 500 && (left = held()) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(left, 0);
}

// A server in another IPC namespace that holds a segment with the id of ours
// attaches that one without complaint (it is readable by all, and we attach
// read-only). Both namespaces are new, so the first ids meet; the server is
// reached over TCP, so the buffer cannot go by descriptor. The blit of the
// second picture, the first to try a segment, must show the picture, not
// the other segment's bytes.
TEST_F(X11Test, ASegmentOfAnotherNamespaceWithOurIdIsNeverShown) {
  start(screen(24, {"-listen", "tcp"}, true, "ipcmk -M 16777216 -p 0644"));
  if (HasFatalFailure() || IsSkipped()) return;
  const std::uint32_t grey = pixelOf(0xFF808080);
  Window win = window(20, 20, 64, 48, grey);
  const RECT r{20, 20, 84, 68};
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = 'U';  // no namespace of our own
    if (unshare(CLONE_NEWIPC) == 0) {
      setenv("DISPLAY", ("localhost" + server_->display()).c_str(), 1);
      Rig s = build(win);
      Rig next = build(win, s.root);
      c = blt(s, r) == S_OK && blt(next, r) == S_OK ? 'R' : 'F';
    }
    (void)!write(ready[1], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(c, 'R');
  EXPECT_TRUE(screenShows(r, r, grey));
}

}  // namespace
