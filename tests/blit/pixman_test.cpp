// Our sampling rule against pixman's nearest filter (SRC, scale transform):
// every source pixel holds its own index, so each destination pixel says
// which source pixel it read. They must agree wherever pixman's 16.16 scale
// factor is exact (any width onto a power-of-two width) and at the sizes the
// program really meets. NOTE: for other ratios pixman's factor, truncated to
// 1/65536, drifts along a row and they part: 153 -> 199 column 192 has its
// centre at source x 148.0025, which pixman reads as 147. That is pixman's
// rounding, not a different rule, so those ratios are not compared.

#include "platform/blit/blit.h"

#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// One nearest-neighbour SRC composite of `src` (sw x sh) to dw x dh.
std::vector<std::uint32_t> pixmanStretch(std::vector<std::uint32_t>& src, int sw, int sh, int dw, int dh) {
  std::vector<std::uint32_t> dst(static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh));
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_x8r8g8b8, sw, sh, src.data(), sw * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, dw, dh, dst.data(), dw * 4);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(sw) / dw),
                              pixman_double_to_fixed(static_cast<double>(sh) / dh));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, dw, dh);
  pixman_image_unref(s);
  pixman_image_unref(d);
  return dst;
}

// Compares both results for one size; pixels carry their index plus one
// (0 would mean pixman sampled outside the source).
void expectSame(int sw, int sh, int dw, int dh) {
  SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " -> " + std::to_string(dw) + "x" +
               std::to_string(dh));
  std::vector<std::uint32_t> src(static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh));
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint32_t>(i + 1);
  std::vector<std::uint32_t> ours(static_cast<std::size_t>(dw) * static_cast<std::size_t>(dh));
  blit::stretch({reinterpret_cast<const std::uint8_t*>(src.data()), sw, sh, sw * 4}, {0, 0, sw, sh},
                {reinterpret_cast<std::uint8_t*>(ours.data()), dw, dh, dw * 4}, {0, 0, dw, dh}, {0, 0, dw, dh}, 4);
  const auto theirs = pixmanStretch(src, sw, sh, dw, dh);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const std::uint32_t a = ours[i] & 0xFFFFFF, b = theirs[i] & 0xFFFFFF;
    if (a != b) {
      const auto x = static_cast<int>(i % static_cast<std::size_t>(dw)), y = static_cast<int>(i / static_cast<std::size_t>(dw));
      FAIL() << "at (" << x << "," << y << ") we read source " << (a - 1) % static_cast<std::uint32_t>(sw) << ","
             << (a - 1) / static_cast<std::uint32_t>(sw) << ", pixman read " << (b - 1) % static_cast<std::uint32_t>(sw)
             << "," << (b - 1) / static_cast<std::uint32_t>(sw);
    }
  }
}

TEST(StretchVsPixman, AgreeAtTheSizesWeMeet) {
  expectSame(640, 480, 1920, 1080);
  expectSame(1920, 1080, 800, 600);
  expectSame(320, 240, 3840, 2160);
  expectSame(5, 3, 17, 11);
  expectSame(64, 48, 80, 60);  // exact 4/5: every tie goes top-left in both
}

// Any width onto a power of two: the factor is exact in 16.16, ties included.
TEST(StretchVsPixman, AgreeWhereTheFactorIsExact) {
  for (int sw : {1, 3, 7, 100, 333, 1000, 2999})
    for (int dw : {1, 2, 16, 128, 1024, 4096}) expectSame(sw, 1, dw, 1);
  expectSame(37, 29, 64, 16);
}

}  // namespace
