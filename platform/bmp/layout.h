#pragma once
// What the BMP parser (bmp.cpp) hands the pixel loops (pixels.cpp): the
// checked layout of one file, and the little helpers both halves use.
// Internal to the BMP layer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "platform/bmp/bmp.h"

namespace bmp::detail {

constexpr std::uint32_t kOpaque = 0xFF000000u;

enum class Format { indexed, rgb24, rgb32, bitfields, rle8, rle4 };

// Everything decode() needs after the headers were checked.
struct Layout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool topDown = false;
  int bitCount = 0;
  Format format = Format::indexed;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
  std::array<std::uint32_t, 256> palette{};
  std::span<const std::uint8_t> data;  // from bfOffBits to the end of the file
  std::size_t stride = 0;              // bytes per stored row (uncompressed)
};

inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Unaligned native load; the pixel loops rely on a little-endian host.
inline std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// An error naming what is wrong.
inline Error fail(ErrorCode code, std::string message) { return Error{code, std::move(message)}; }

// Runs the loop of the layout over `out`, which holds width × height words:
// each pixel written once, RLE streams checked as they are read.
Error decodeLayout(const Layout& l, std::uint32_t* out);

}  // namespace bmp::detail
