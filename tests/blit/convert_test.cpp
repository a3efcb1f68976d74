// Conversion of 0xAARRGGBB into screen formats: exact values worked out by
// hand for the fixed paths (8888, 565, 555, 2:10:10:10), and the general mask path
// checked against those same values with the masks moved around, plus a
// missing channel; 8-bit formats round to the nearest level instead.

#include "platform/blit/blit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using blit::PixelFormat;

// Converts `in` and reads the result back as integers of the format's size.
std::vector<std::uint32_t> run(const std::vector<std::uint32_t>& in, const PixelFormat& f) {
  std::vector<std::uint8_t> raw(in.size() * static_cast<std::size_t>(f.bytesPerPixel) + 1, 0xEE);
  blit::convert(in.data(), in.size(), f, raw.data());
  EXPECT_EQ(raw.back(), 0xEE) << "wrote past the end";
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (f.bytesPerPixel == 1) {
      out.push_back(raw[i]);
    } else if (f.bytesPerPixel == 2) {
      std::uint16_t v;
      std::memcpy(&v, raw.data() + 2 * i, 2);
      out.push_back(v);
    } else {
      std::uint32_t v;
      std::memcpy(&v, raw.data() + 4 * i, 4);
      out.push_back(v);
    }
  }
  return out;
}

// Channel edges: each channel just below and at a truncation step, and
// values that differ in every bit a 5- or 6-bit channel drops.
const std::vector<std::uint32_t> samples = {
    0xFF000000, 0x00FFFFFF, 0x80FF0000, 0x0000FF00, 0x000000FF, 0x00070307,
    0x00080408, 0x00F8FCF8, 0x00F7FBF7, 0x00123456, 0x00ABCDEF,
};

TEST(Convert, To565TruncatesEachChannel) {
  const std::vector<std::uint32_t> want = {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x0000,
                                           0x0821, 0xFFFF, 0xF7DE, 0x11AA, 0xAE7D};
  EXPECT_EQ(run(samples, {2, 0xF800, 0x07E0, 0x001F}), want);
}

TEST(Convert, To555TruncatesEachChannel) {
  const std::vector<std::uint32_t> want = {0x0000, 0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x0000,
                                           0x0401, 0x7FFF, 0x7BFE, 0x08CA, 0x573D};
  EXPECT_EQ(run(samples, {2, 0x7C00, 0x03E0, 0x001F}), want);
}

// 10-bit channels: the 8 bits shifted up, their top two bits repeated below
// (0xFF -> 0x3FF, 0x80 -> 0x202, 0x56 -> 0x159). The two top bits of the
// pixel are outside the masks.
const std::vector<std::uint32_t> want2101010 = {0x00000000, 0x3FFFFFFF, 0x3FF00000, 0x000FFC00,
                                                0x000003FF, 0x01C0301C, 0x02004020, 0x3E3FCFE3,
                                                0x3DFFBFDF, 0x04834159, 0x2AECDFBF};

TEST(Convert, To2101010WidensEachChannel) {
  auto got = run(samples, {4, 0x3FF00000, 0x000FFC00, 0x000003FF});
  for (auto& v : got) v &= 0x3FFFFFFF;
  EXPECT_EQ(got, want2101010);
}

TEST(Convert, To8888CopiesTheColourBytes) {
  const auto got = run(samples, {4, 0xFF0000, 0xFF00, 0xFF});
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(got[i] & 0xFFFFFF, samples[i] & 0xFFFFFF);
}

// Masks the fixed paths do not handle go the general way; the same values
// must come out, just placed elsewhere.
TEST(Convert, GeneralMasksPlaceTheSameTruncatedValues) {
  const auto r565 = run(samples, {2, 0xF800, 0x07E0, 0x001F});
  const auto bgr565 = run(samples, {2, 0x001F, 0x07E0, 0xF800});
  const auto bgr888 = run(samples, {4, 0x0000FF, 0x00FF00, 0xFF0000});
  const auto bgr101010 = run(samples, {4, 0x000003FF, 0x000FFC00, 0x3FF00000});
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::uint32_t w = want2101010[i];
    EXPECT_EQ(bgr101010[i] & 0x3FFFFFFF, ((w & 0x3FF) << 20) | (w & 0x000FFC00) | (w >> 20)) << i;
    const std::uint32_t v = r565[i];
    EXPECT_EQ(bgr565[i], ((v & 0x1F) << 11) | (v & 0x07E0) | (v >> 11)) << i;
    const std::uint32_t c = samples[i];
    EXPECT_EQ(bgr888[i], ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF)) << i;
  }
}

// 8-bit formats have two or three bits a channel: each channel goes to the
// nearest of its levels (3 bits: 0, 36.4, 72.9...; 2 bits: 0, 85, 170, 255),
// not the truncated one. 0x12|0x13 and 0x2A|0x2B sit on either side of the
// midpoints of the lowest 3-bit and 2-bit steps. The masks are those of
// Xvfb's 8-bit TrueColor visual and of the usual 3:3:2.
TEST(Convert, To8BitTakesTheNearestLevelOfEachChannel) {
  const std::vector<std::uint32_t> in = {0xFF000000, 0x00FFFFFF, 0x00121212, 0x00131313,
                                         0x002A2A2A, 0x002B2B2B, 0x00123456, 0x00ABCDEF};
  EXPECT_EQ(run(in, {1, 0x07, 0x38, 0xC0}), (std::vector<std::uint32_t>{0x00, 0xFF, 0x00, 0x09, 0x09, 0x49, 0x48, 0xF5}));
  EXPECT_EQ(run(in, {1, 0xE0, 0x1C, 0x03}), (std::vector<std::uint32_t>{0x00, 0xFF, 0x00, 0x24, 0x24, 0x25, 0x05, 0xBB}));
}

TEST(Convert, MissingChannel) {
  // A format without blue: that channel is simply absent.
  EXPECT_EQ(run({0x00FFFFFF}, {2, 0xF800, 0x07E0, 0}), (std::vector<std::uint32_t>{0xFFE0}));
}

TEST(Convert, UnsupportedSizeWritesNothing) {
  const std::uint32_t in[2] = {0x00FFFFFF, 0x00FFFFFF};
  std::uint8_t out[8] = {};
  blit::convert(in, 2, {3, 0xFF0000, 0xFF00, 0xFF}, out);
  for (std::uint8_t b : out) EXPECT_EQ(b, 0);
}

}  // namespace
