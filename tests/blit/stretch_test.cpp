// The stretch against a naive reference: every destination pixel computed
// straight from the sampling rule in blit.h with 64-bit arithmetic, no
// column map, no row reuse. Buffers have padding bytes after every row and
// are pre-filled with a marker, so a byte written outside clip ∩ dstRect or
// into the padding shows up as a difference. A table holds the shapes that
// matter (enlarge, shrink, one axis, 1:1, clips partly or fully outside,
// coordinates far from the origin); a seeded sweep covers the rest. Each
// case runs with the portable kernels and with the ones this CPU would pick.

#include "platform/blit/blit.h"
#include "platform/blit/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using blit::Rect;

// A block of pixels with `pad` bytes after each row; a negative stride
// (bottom-up rows) when `flip` is set.
struct Image {
  std::int32_t width = 0, height = 0, bpp = 4;
  std::ptrdiff_t stride = 0;
  bool flip = false;
  std::vector<std::uint8_t> bytes;

  Image(std::int32_t w, std::int32_t h, int bytesPerPixel, int pad, bool flipped = false)
      : width(w), height(h), bpp(bytesPerPixel), stride(w * bytesPerPixel + pad), flip(flipped),
        bytes(static_cast<std::size_t>(stride * std::max(h, 1))) {}

  std::uint8_t* row(std::int64_t y) { return bytes.data() + (flip ? height - 1 - y : y) * stride; }
  std::uint8_t* origin() { return row(0); }
  std::ptrdiff_t signedStride() const { return flip ? -stride : stride; }
  blit::View view() { return {origin(), width, height, signedStride()}; }
  blit::ConstView constView() { return {origin(), width, height, signedStride()}; }
};

// Fills every byte (pixels and padding) from a seeded generator.
void scramble(Image& img, unsigned seed) {
  std::mt19937 gen(seed);
  for (auto& b : img.bytes) b = static_cast<std::uint8_t>(gen());
}

// floor(((2*d + 1) * s - 1) / (2 * dd)), the rule as written in blit.h.
std::int64_t sample(std::int64_t d, std::int64_t s, std::int64_t dd) {
  return ((2 * d + 1) * s - 1) / (2 * dd);
}

// The stretch done the slow, obvious way.
void reference(Image& src, const Rect& srcRect, Image& dst, const Rect& dstRect, const Rect& clip) {
  const std::int64_t sw = std::int64_t{srcRect.right} - srcRect.left;
  const std::int64_t sh = std::int64_t{srcRect.bottom} - srcRect.top;
  const std::int64_t dw = std::int64_t{dstRect.right} - dstRect.left;
  const std::int64_t dh = std::int64_t{dstRect.bottom} - dstRect.top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  if (srcRect.left < 0 || srcRect.top < 0 || srcRect.right > src.width || srcRect.bottom > src.height) return;
  for (std::int64_t y = 0; y < dst.height; ++y) {
    for (std::int64_t x = 0; x < dst.width; ++x) {
      const std::int64_t px = clip.left + x, py = clip.top + y;  // destination point
      if (px < clip.left || px >= clip.right || py < clip.top || py >= clip.bottom) continue;
      if (px < dstRect.left || px >= dstRect.right || py < dstRect.top || py >= dstRect.bottom) continue;
      const std::int64_t sx = srcRect.left + sample(px - dstRect.left, sw, dw);
      const std::int64_t sy = srcRect.top + sample(py - dstRect.top, sh, dh);
      std::copy_n(src.row(sy) + sx * src.bpp, src.bpp, dst.row(y) + x * dst.bpp);
    }
  }
}

struct Case {
  const char* name;
  std::int32_t srcW, srcH;
  Rect srcRect, dstRect, clip;
  std::int32_t dstW, dstH;  // the dst view; usually clip's size
  int srcPad, dstPad;
};

// Runs one case with every pixel size and both kernel choices against the
// reference.
void check(const Case& c, bool flip = false) {
  using blit::detail::Kernels;
  for (int bpp : {4, 2, 1}) {
    Image src(c.srcW, c.srcH, bpp, c.srcPad, flip);
    scramble(src, 1);
    Image want(c.dstW, c.dstH, bpp, c.dstPad, flip);
    scramble(want, 2);
    reference(src, c.srcRect, want, c.dstRect, c.clip);
    for (Kernels k : {Kernels::portable, Kernels::best}) {
      SCOPED_TRACE(std::string(c.name) + " bpp=" + std::to_string(bpp) + (flip ? " flipped" : "") +
                   (k == Kernels::best ? " best kernels" : " portable kernels"));
      Image got(c.dstW, c.dstH, bpp, c.dstPad, flip);
      scramble(got, 2);
      blit::detail::stretch(src.constView(), c.srcRect, got.view(), c.dstRect, c.clip, bpp, k);
      ASSERT_EQ(got.bytes, want.bytes);
    }
  }
}

// clip is often the whole destination rectangle, with a view of its size.
Case whole(const char* name, std::int32_t sw, std::int32_t sh, std::int32_t dw, std::int32_t dh, int pad = 3) {
  return {name, sw, sh, {0, 0, sw, sh}, {0, 0, dw, dh}, {0, 0, dw, dh}, dw, dh, pad, pad};
}

TEST(Stretch, MatchesReferenceOnShapesThatMatter) {
  constexpr std::int32_t big = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t small = std::numeric_limits<std::int32_t>::min();
  const Case cases[] = {
      whole("1:1", 13, 7, 13, 7),
      whole("1:1 no padding", 13, 7, 13, 7, 0),
      {"1:1 from padded rows into rows without gaps", 13, 7, {0, 0, 13, 7}, {0, 0, 13, 7}, {0, 0, 13, 7}, 13, 7, 3, 0},
      whole("enlarge", 5, 3, 17, 11),
      whole("enlarge exact 3x", 4, 4, 12, 12),
      whole("shrink", 17, 11, 5, 3),
      whole("shrink to one pixel", 9, 9, 1, 1),
      whole("one pixel to many", 1, 1, 9, 5),
      whole("horizontal only", 7, 5, 19, 5),
      whole("vertical only", 7, 5, 7, 13),
      whole("wide up, tall down", 6, 20, 21, 7),
      whole("ties every other column", 2, 2, 6, 6),
      // Wide rows: runs of eight columns reading within one, two, three and
      // more than three runs of eight source pixels, up to the row's end.
      whole("wide enlarge", 101, 3, 307, 2),
      whole("wide mild shrink", 103, 2, 71, 3),
      whole("wide shrink 2.4x", 240, 3, 100, 2),
      whole("wide shrink 3x", 301, 2, 100, 2),
      whole("wide shrink 3.4x", 340, 2, 100, 2),  // some eight columns spread over 25 pixels
      whole("wide shrink 4x", 403, 2, 100, 2),
      {"source sub-rectangle", 20, 15, {3, 4, 11, 9}, {0, 0, 13, 7}, {0, 0, 13, 7}, 13, 7, 1, 2},
      {"clip inside", 9, 9, {0, 0, 9, 9}, {0, 0, 23, 17}, {5, 3, 14, 11}, 9, 8, 2, 1},
      {"clip over the left and top edges", 9, 9, {0, 0, 9, 9}, {10, 10, 33, 27}, {4, 6, 20, 18}, 16, 12, 0, 3},
      {"clip over the right and bottom edges", 9, 9, {0, 0, 9, 9}, {0, 0, 23, 17}, {15, 11, 31, 25}, 16, 14, 1, 1},
      {"destination at negative coordinates", 8, 6, {1, 1, 7, 5}, {-20, -9, 3, 2}, {-15, -7, 1, 2}, 16, 9, 3, 2},
      {"clip fully outside", 9, 9, {0, 0, 9, 9}, {0, 0, 20, 20}, {20, 0, 30, 10}, 10, 10, 1, 1},
      {"dst view smaller than clip", 9, 9, {0, 0, 9, 9}, {0, 0, 20, 20}, {0, 0, 20, 20}, 7, 5, 1, 1},
      {"far from the origin", 37, 23, {2, 1, 35, 22}, {small, small, big, big}, {-3, -5, 9, 4}, 12, 9, 1, 3},
      {"empty source rectangle", 9, 9, {4, 4, 4, 8}, {0, 0, 9, 9}, {0, 0, 9, 9}, 9, 9, 1, 1},
      {"source rectangle past the right", 9, 9, {4, 0, 10, 9}, {0, 0, 9, 9}, {0, 0, 9, 9}, 9, 9, 1, 1},
      {"source rectangle above the top", 9, 9, {0, -1, 9, 9}, {0, 0, 9, 9}, {0, 0, 9, 9}, 9, 9, 1, 1},
      {"inverted destination", 9, 9, {0, 0, 9, 9}, {9, 0, 0, 9}, {0, 0, 9, 9}, 9, 9, 1, 1},
      {"empty clip", 9, 9, {0, 0, 9, 9}, {0, 0, 9, 9}, {3, 3, 3, 9}, 9, 9, 1, 1},
  };
  for (const Case& c : cases) check(c);
  check(whole("bottom-up rows", 7, 5, 19, 13), true);
}

// Hand-worked rows: the reference and the header must say the same thing.
// 2 -> 3: centres 1/3, 1 (an edge: goes left), 5/3; 3 -> 2: 3/4, 9/4.
TEST(Stretch, FollowsTheWrittenRuleIncludingTies) {
  struct Row {
    std::vector<std::uint32_t> src, want;
  };
  const Row rows[] = {
      {{10, 11}, {10, 10, 11}},
      {{10, 11, 12}, {10, 12}},
      {{10, 11}, {10, 10, 11, 11}},
      {{10, 11, 12, 13, 14}, {10, 12, 14}},
      {{10, 11, 12}, {10, 10, 11, 12, 12}},  // centres 0.3, 0.9, 1.5, 2.1, 2.7
  };
  for (const Row& r : rows) {
    const auto sw = static_cast<std::int32_t>(r.src.size()), dw = static_cast<std::int32_t>(r.want.size());
    std::vector<std::uint32_t> got(r.want.size());
    blit::stretch({reinterpret_cast<const std::uint8_t*>(r.src.data()), sw, 1, sw * 4}, {0, 0, sw, 1},
                  {reinterpret_cast<std::uint8_t*>(got.data()), dw, 1, dw * 4}, {0, 0, dw, 1}, {0, 0, dw, 1}, 4);
    EXPECT_EQ(got, r.want) << sw << " -> " << dw;
  }
}

// A clipped blit writes exactly the pixels an unclipped one writes there.
TEST(Stretch, ClippingNeverMovesPixels) {
  Image src(11, 7, 4, 0);
  scramble(src, 3);
  const Rect dstRect{0, 0, 29, 19};
  Image full(29, 19, 4, 0);
  blit::stretch(src.constView(), {0, 0, 11, 7}, full.view(), dstRect, dstRect, 4);
  const Rect clip{7, 5, 20, 16};
  Image part(13, 11, 4, 0);
  blit::stretch(src.constView(), {0, 0, 11, 7}, part.view(), dstRect, clip, 4);
  for (std::int32_t y = 0; y < 11; ++y)
    ASSERT_TRUE(std::equal(part.row(y), part.row(y) + 13 * 4, full.row(y + 5) + 7 * 4)) << "row " << y;
}

TEST(Intersect, CommonPartOrAllZero) {
  struct Row {
    Rect a, b, want;
  };
  const Row rows[] = {
      {{0, 0, 10, 10}, {5, -5, 20, 5}, {5, 0, 10, 5}},
      {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {}},  // edges touch: nothing shared
      {{0, 0, 10, 10}, {20, 20, 30, 30}, {}},
      {{0, 0, 10, 10}, {3, 3, 3, 8}, {}},  // empty input
  };
  for (const Row& r : rows) {
    const Rect got = blit::intersect(r.a, r.b);
    EXPECT_TRUE(got == r.want) << got.left << "," << got.top << "," << got.right << "," << got.bottom;
  }
}

TEST(Stretch, UnsupportedPixelSizeDrawsNothing) {
  Image src(4, 4, 4, 0), dst(4, 4, 4, 0);
  scramble(src, 4);
  scramble(dst, 5);
  const auto before = dst.bytes;
  for (int bpp : {0, 3, 8}) blit::stretch(src.constView(), {0, 0, 4, 4}, dst.view(), {0, 0, 4, 4}, {0, 0, 4, 4}, bpp);
  EXPECT_EQ(dst.bytes, before);
}

// Random sizes, rectangles, clips (often partly or fully outside), odd
// paddings and both row orders, from a fixed seed.
TEST(Stretch, MatchesReferenceOnSeededSweep) {
  std::mt19937 gen(20240607);
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
  for (int i = 0; i < 1500; ++i) {
    const std::int32_t srcW = pick(1, 40), srcH = pick(1, 40);
    const std::int32_t sl = pick(0, srcW - 1), st = pick(0, srcH - 1);
    const Rect srcRect{sl, st, pick(sl + 1, srcW), pick(st + 1, srcH)};
    const std::int32_t dl = pick(-30, 30), dt = pick(-30, 30);
    const Rect dstRect{dl, dt, dl + pick(1, 90), dt + pick(1, 90)};
    const std::int32_t cl = pick(-40, 60), ct = pick(-40, 60);
    const Rect clip{cl, ct, cl + pick(1, 70), ct + pick(1, 70)};
    // Mostly a view of the clip's size, sometimes smaller.
    const bool shortView = pick(0, 9) == 0;
    const std::int32_t vw = shortView ? pick(1, clip.width()) : clip.width();
    const std::int32_t vh = shortView ? pick(1, clip.height()) : clip.height();
    const Case c{"sweep", srcW, srcH, srcRect, dstRect, clip, vw, vh, pick(0, 7), pick(0, 7)};
    SCOPED_TRACE("case " + std::to_string(i));
    check(c, pick(0, 7) == 0);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
