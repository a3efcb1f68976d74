// The pixel buffers of picture surfaces: the pool alone (reuse by size,
// at most kKeepFree kept, no large one kept, decoding into it on a 32- and
// a 16-bit format),
// then many CreateSurfaceFromFile/Release cycles the way repaints make them
// (the new surface before the old one goes), alternating two pictures of
// different sizes, on 24- and 16-bit screens: the pixels on the screen stay
// right and the process does not grow.

// NOTE: GoogleTest before Xlib, whose None and Bool macros break it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/blit/blit.h"
#include "platform/bmp/bmp.h"
#include "platform/com/registry.h"
#include "platform/dx7/dx7.h"
#include "platform/dx7/picture.h"
#include "platform/dx7/x11_classes.h"
#include "platform/x11/connection.h"
#include "tests/dx7/support.h"
#include "tests/support/xclient.h"
#include "tests/support/xserver.h"

namespace {

using namespace dx7;
using com::Ptr;
using detail::PixelPool;

TEST(PixelPool, KeepsAtMostTwoBuffersAndReusesThemBySize) {
  PixelPool pool;
  const std::size_t words = 600 * 1024;  // 2.4 MiB
  std::vector<detail::PixelBuffer> taken;
  for (int i = 0; i < 4; ++i) {
    taken.push_back(pool.take(words));
    ASSERT_FALSE(taken.back().empty());
    EXPECT_EQ(taken.back().size(), words);
  }
  // Every word is ours to write.
  for (auto& b : taken) std::fill_n(b.data(), b.size(), 0xA5A5A5A5u);
  EXPECT_EQ(pool.buffersInUse(), 4u);
  const std::uint32_t* first = taken[0].data();
  taken.clear();
  EXPECT_EQ(pool.buffersInUse(), 0u);
  EXPECT_EQ(pool.freeBuffers(), PixelPool::kKeepFree);

  // A picture of about the same size takes a kept buffer, the first given
  // back among them; one under half its size or over it gets its own.
  detail::PixelBuffer again = pool.take(words - 1000);
  EXPECT_EQ(again.data(), first);
  EXPECT_EQ(pool.freeBuffers(), 1u);
  detail::PixelBuffer tiny = pool.take(1000);
  detail::PixelBuffer larger = pool.take(2 * words);
  EXPECT_EQ(pool.freeBuffers(), 1u);
  EXPECT_EQ(pool.buffersInUse(), 3u);
  // Moving hands the buffer over; the moved-from one gives nothing back.
  detail::PixelBuffer moved = std::move(tiny);
  EXPECT_TRUE(tiny.empty());
  tiny.reset();
  EXPECT_EQ(pool.buffersInUse(), 3u);
  moved.reset();
  again.reset();
  larger.reset();
  EXPECT_EQ(pool.buffersInUse(), 0u);
  EXPECT_EQ(pool.freeBuffers(), PixelPool::kKeepFree);
}

// A large picture is held once: its buffer is not kept when it goes, and
// nothing is kept for smaller ones while it is in use.
TEST(PixelPool, KeepsNoLargeBufferAndNothingBesideOne) {
  PixelPool pool;
  const std::size_t small = 600 * 1024, large = PixelPool::kLargeBytes / 4 + 1;
  {
    detail::PixelBuffer a = pool.take(small), b = pool.take(small);
  }
  EXPECT_EQ(pool.freeBuffers(), 2u);
  {
    detail::PixelBuffer big = pool.take(large);
    ASSERT_FALSE(big.empty());
    EXPECT_EQ(pool.freeBuffers(), 0u);
    pool.take(small).reset();
    EXPECT_EQ(pool.freeBuffers(), 0u);
  }
  EXPECT_EQ(pool.freeBuffers(), 0u);
  EXPECT_EQ(pool.buffersInUse(), 0u);
  // Without it, small ones are kept again.
  pool.take(small).reset();
  EXPECT_EQ(pool.freeBuffers(), 1u);
}

TEST(PixelPool, DecodedPicturesEqualDecodeAndConvert) {
  const int w = 33, h = 9;
  const std::vector<std::uint32_t> pattern = dx7test::testPattern(w, h);
  const std::vector<std::uint8_t> file = dx7test::makeBmp(w, h, pattern);
  const bmp::Result reference = bmp::decode(file);
  ASSERT_TRUE(reference);
  const blit::PixelFormat xrgb{4, 0x00FF0000, 0x0000FF00, 0x000000FF};
  const blit::PixelFormat rgb565{2, 0xF800, 0x07E0, 0x001F};
  PixelPool pool;
  for (int round = 0; round < 3; ++round) {
    // Buffers that come back dirty from the previous round must not show.
    detail::Picture a, b;
    std::string reason;
    ASSERT_EQ(detail::decodePicture(file, xrgb, &pool, a, reason), S_OK) << reason;
    ASSERT_EQ(detail::decodePicture(file, rgb565, &pool, b, reason), S_OK) << reason;
    EXPECT_EQ(a.width, w);
    EXPECT_EQ(b.stride, 2 * w);
    EXPECT_EQ(std::vector<std::uint32_t>(a.words.data(), a.words.data() + w * h), reference.image.pixels);
    std::vector<std::uint8_t> want(std::size_t(w * h * 2));
    blit::convert(reference.image.pixels.data(), reference.image.pixels.size(), rgb565, want.data());
    const auto* got = reinterpret_cast<const std::uint8_t*>(b.words.data());
    EXPECT_EQ(std::vector<std::uint8_t>(got, got + want.size()), want);
    // The 16-bit one's 32-bit decode went back at once.
    EXPECT_EQ(pool.buffersInUse(), 2u);
    std::fill_n(a.words.data(), a.words.size(), 0x12345678u);
    std::fill_n(b.words.data(), b.words.size(), 0x9ABCDEF0u);
  }
  EXPECT_EQ(pool.buffersInUse(), 0u);
  EXPECT_LE(pool.freeBuffers(), PixelPool::kKeepFree);

  // A refused file takes nothing from the pool.
  detail::Picture bad;
  std::string reason;
  std::vector<std::uint8_t> cut(file.begin(), file.end() - 8);
  EXPECT_EQ(detail::decodePicture(cut, xrgb, &pool, bad, reason), DDERR_INVALIDPARAMS);
  EXPECT_NE(reason.find("truncated"), std::string::npos) << reason;
  EXPECT_EQ(pool.buffersInUse(), 0u);
}

// This process's virtual size in KiB.
long virtualKiB() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  return -1;
}

class PoolCycles : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override {
    if (probe_) XCloseDisplay(probe_);
    x11::close();
  }

  // Whether the window shows `pattern` 1:1.
  ::testing::AssertionResult shows(Window win, int w, int h, const std::vector<std::uint32_t>& pattern) {
    XImage* img = XGetImage(probe_, win, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!img) return ::testing::AssertionFailure() << "XGetImage failed";
    Visual* v = DefaultVisual(probe_, DefaultScreen(probe_));
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (int y = 0; y < h && result; ++y)
      for (int x = 0; x < w && result; ++x) {
        const auto want = std::uint32_t(
            test::Masks{v->red_mask, v->green_mask, v->blue_mask}.pixel(pattern[std::size_t(y * w + x)] & 0xFFFFFF));
        const auto got = std::uint32_t(XGetPixel(img, x, y));
        if (got != want)
          result = ::testing::AssertionFailure()
                   << "at (" << x << ", " << y << ") got 0x" << std::hex << got << " want 0x" << want;
      }
    XDestroyImage(img);
    return result;
  }

  // NOTE: a member, so the server outlives the connections TearDown closes.
  std::unique_ptr<test::XServer> server_;
  Display* probe_ = nullptr;
};

TEST_P(PoolCycles, RepaintsKeepThePoolBoundedAndThePixelsRight) {
  test::XServerOptions options;
  options.depth = GetParam();
  server_ = std::make_unique<test::XServer>(options);
  ASSERT_TRUE(server_->ok()) << server_->error();
  server_->exportDisplay();
  dx7::registerX11Classes();
  probe_ = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(probe_, nullptr);

  // Two pictures: one of 2.4 MiB and one small, which must not
  // take (or show through) the other's buffer. Each comes in three variants
  // (the low bits of each channel stay), written in turn, so a buffer that
  // kept an earlier picture shows. NOTE: all made up front, so that the
  // loop allocates next to nothing on the heap and the process size tells.
  dx7test::TempDir dir;
  struct Variant {
    std::vector<std::uint32_t> pattern;
    std::vector<std::uint8_t> file;
  };
  struct Picture {
    int w, h;
    std::string path;
    std::vector<Variant> variants;
  };
  Picture pictures[] = {{1000, 600, dir.file("big.bmp"), {}}, {90, 70, dir.file("small.bmp"), {}}};
  for (Picture& p : pictures)
    for (std::uint32_t v = 0; v < 3; ++v) {
      Variant variant{dx7test::testPattern(p.w, p.h), {}};
      for (std::uint32_t& px : variant.pattern) px ^= (v * 0x00081018u) & 0x00F8F8F8u;
      variant.file = dx7test::makeBmp(p.w, p.h, variant.pattern);
      p.variants.push_back(std::move(variant));
    }

  XSetWindowAttributes a{};
  a.override_redirect = True;
  const Window win = XCreateWindow(probe_, DefaultRootWindow(probe_), 0, 0, 1000, 600, 0, CopyFromParent,
                                   InputOutput, CopyFromParent, CWOverrideRedirect, &a);
  XMapWindow(probe_, win);
  XSync(probe_, False);

  Ptr<DirectX7> root = com::create<DirectX7>(kDirectX7Class);
  Ptr<DirectDraw7> device;
  Ptr<DirectDrawSurface7> primary, image;
  Ptr<DirectDrawClipper> clipper;
  ASSERT_EQ(root->DirectDrawCreate(u"", device.put()), S_OK);
  ASSERT_EQ(device->SetCooperativeLevel(HWND(win), DDSCL_NORMAL), S_OK);
  DDSURFACEDESC2 screenDesc;
  screenDesc.lFlags = DDSD_CAPS;
  screenDesc.ddsCaps.lCaps = DDSCAPS_PRIMARYSURFACE;
  ASSERT_EQ(device->CreateSurface(screenDesc, primary.put()), S_OK);
  ASSERT_EQ(device->CreateClipper(0, clipper.put()), S_OK);
  ASSERT_EQ(clipper->SetHWnd(HWND(win)), S_OK);
  ASSERT_EQ(primary->SetClipper(clipper.get()), S_OK);

  long settled = 0;
  const int kCycles = 40;
  for (int i = 0; i < kCycles; ++i) {
    // Big, big, small, small, ...: reuse at the same size and across sizes.
    const Picture& p = pictures[(i / 2) % 2];
    const Variant& variant = p.variants[std::size_t(i) % 3];
    dx7test::writeFile(p.path, variant.file);
    const std::u16string path(p.path.begin(), p.path.end());
    DDSURFACEDESC2 desc;
    desc.lFlags = DDSD_CAPS;
    desc.ddsCaps.lCaps = DDSCAPS_OFFSCREENPLAIN;
    Ptr<DirectDrawSurface7> next;
    ASSERT_EQ(device->CreateSurfaceFromFile(path, desc, next.put()), S_OK) << "cycle " << i;
    ASSERT_EQ(desc.lWidth, p.w);
    image = std::move(next);  // the old surface goes after the new one exists
    RECT dest{0, 0, p.w, p.h}, src{0, 0, p.w, p.h};
    ASSERT_EQ(primary->Blt(dest, image.get(), src, DDBLT_WAIT, nullptr), S_OK);
    // NOTE: the big picture is only read back before the size is taken:
    // its 2.4 MiB images would grow the heap (under ASan, its quarantine).
    if (p.w < 100 || i < 8) {
      EXPECT_TRUE(shows(win, p.w, p.h, variant.pattern)) << "cycle " << i;
    }
    if (i == 7) settled = virtualKiB();
  }
  // One big buffer lost per cycle would be 2.4 MiB each time.
  EXPECT_LT(virtualKiB() - settled, 8 * 1024) << "the process grew";

  // The surface keeps the pool alive: released after everything else, its
  // buffer still goes back to it (ASan and LSan see any misstep).
  clipper = nullptr;
  primary = nullptr;
  device = nullptr;
  root = nullptr;
  image = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Depths, PoolCycles, ::testing::Values(24, 16),
                         [](const ::testing::TestParamInfo<int>& i) { return "depth" + std::to_string(i.param); });

}  // namespace
