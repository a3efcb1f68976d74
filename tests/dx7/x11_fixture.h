#pragma once
// The fixture of the DirectX 7 objects' X tests: a private Xvfb per test,
// a probe connection of the test's own to make windows and read the
// screen back, the set-up the program builds (Rig), and the comparison of
// the screen with the picture stretched by the sampling rule.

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
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/registry.h"
#include "platform/dx7/dx7.h"
#include "platform/dx7/present.h"
#include "platform/dx7/x11_classes.h"
#include "platform/x11/connection.h"
#include "platform/x11/events.h"
#include "tests/dx7/support.h"
#include "tests/support/proc.h"
#include "tests/support/sent.h"
#include "tests/support/xclient.h"
#include "tests/support/xserver.h"

namespace dx7x {


using namespace dx7;
using com::Ptr;
using test::sharedBuffersOf;

constexpr int kPicW = 7, kPicH = 5;

// What a surface of a 24- and of a 16-bit screen's format describes.
constexpr DDPIXELFORMAT kRgb888{32, DDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
constexpr DDPIXELFORMAT kRgb565{32, DDPF_RGB, 0, 16, 0xF800, 0x07E0, 0x001F, 0};

inline test::XServerOptions screen(int depth, std::vector<std::string> extraArgs = {}, bool unshareIpc = false,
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

// A set-up on `root` the way the program builds it: the device's
// cooperative level on `form`, the picture from `picture`, the clipper on
// `pic`.
inline Rig buildRig(Ptr<DirectX7> root, Window form, Window pic, const std::u16string& picture) {
  Rig s;
  s.root = std::move(root);
  com::check(s.root->DirectDrawCreate(u"", s.device.put()), "DirectDrawCreate");
  com::check(s.device->SetCooperativeLevel(HWND(form), DDSCL_NORMAL), "SetCooperativeLevel");
  DDSURFACEDESC2 screenDesc;
  screenDesc.lFlags = DDSD_CAPS;
  screenDesc.ddsCaps.lCaps = DDSCAPS_PRIMARYSURFACE;
  com::check(s.device->CreateSurface(screenDesc, s.primary.put()), "CreateSurface");
  s.imageDesc.lFlags = DDSD_CAPS;
  s.imageDesc.ddsCaps.lCaps = DDSCAPS_OFFSCREENPLAIN;
  com::check(s.device->CreateSurfaceFromFile(picture, s.imageDesc, s.image.put()), "CreateSurfaceFromFile");
  com::check(s.device->CreateClipper(0, s.clipper.put()), "CreateClipper");
  com::check(s.clipper->SetHWnd(HWND(pic)), "SetHWnd");
  com::check(s.primary->SetClipper(s.clipper.get()), "SetClipper");
  return s;
}

// The picture, or `src` of it, onto `dest` of the primary.
inline HRESULT blt(Rig& s, RECT dest, RECT src = {0, 0, kPicW, kPicH}) {
  return s.primary->Blt(dest, s.image.get(), src, DDBLT_WAIT, nullptr);
}

// Each test on a private server of its own, started by SetUp: the default
// screen, or the one options() names.
class X11Test : public ::testing::Test {
 protected:
  virtual test::XServerOptions options() const { return {}; }
  void SetUp() override { start(options()); }
  void start(const test::XServerOptions& options) {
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
    return buildRig(root ? root : com::create<DirectX7>(kDirectX7Class), target, target, picture16());
  }

  std::uint32_t pixelOf(std::uint32_t argb) {
    Visual* v = DefaultVisual(probe_, DefaultScreen(probe_));
    return std::uint32_t(test::Masks{v->red_mask, v->green_mask, v->blue_mask}.pixel(argb & 0xFFFFFF));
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

}  // namespace dx7x
