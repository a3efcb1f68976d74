#pragma once
// Builds small BMP files in memory for the decoder tests. A Fixture names the
// header fields; build() lays out file header, DIB header, masks (inside a
// header of 52 bytes or more, after a 40-byte one), palette and pixel bytes,
// with bfOffBits pointing just past the palette unless it is overridden.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace bmptest {

struct Fixture {
  std::uint32_t headerSize = 40;  // 12 = core; 16..64 other than 40/52/56 = OS/2 2.x
  std::int32_t width = 4;
  std::int32_t height = 2;
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 8;
  std::uint32_t compression = 0;
  std::uint32_t colorsUsed = 0;
  std::vector<std::uint32_t> masks;    // red, green, blue[, alpha]
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB
  std::vector<std::uint8_t> pixels;    // stored rows, exactly as in the file
  std::optional<std::uint32_t> offBits;
};

inline void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  put16(out, at, v & 0xFFFF);
  put16(out, at + 2, v >> 16);
}

inline std::vector<std::uint8_t> build(const Fixture& f) {
  const bool core = f.headerSize == 12;
  const bool masksAfter = f.headerSize == 40 && !f.masks.empty();
  const std::size_t entry = core ? 3 : 4;
  const std::size_t paletteAt = 14 + f.headerSize + (masksAfter ? 4 * f.masks.size() : 0);
  const std::size_t pixelsAt = paletteAt + entry * f.palette.size();
  std::vector<std::uint8_t> out(pixelsAt + f.pixels.size());
  out[0] = 'B';
  out[1] = 'M';
  put32(out, 2, static_cast<std::uint32_t>(out.size()));
  put32(out, 10, f.offBits.value_or(static_cast<std::uint32_t>(pixelsAt)));
  put32(out, 14, f.headerSize);
  if (core) {
    put16(out, 18, static_cast<std::uint32_t>(f.width));
    put16(out, 20, static_cast<std::uint32_t>(f.height));
    put16(out, 22, f.planes);
    put16(out, 24, f.bitCount);
  } else {
    put32(out, 18, static_cast<std::uint32_t>(f.width));
    put32(out, 22, static_cast<std::uint32_t>(f.height));
    put16(out, 26, f.planes);
    put16(out, 28, f.bitCount);
    if (f.headerSize >= 20) put32(out, 30, f.compression);
    if (f.headerSize >= 36) put32(out, 46, f.colorsUsed);
    const std::size_t masksAt = masksAfter ? 14 + f.headerSize : 54;
    for (std::size_t i = 0; i < f.masks.size(); ++i)
      if (masksAfter || 40 + 4 * i + 4 <= f.headerSize) put32(out, masksAt + 4 * i, f.masks[i]);
  }
  for (std::size_t i = 0; i < f.palette.size(); ++i) {
    const std::size_t at = paletteAt + entry * i;
    out[at] = static_cast<std::uint8_t>(f.palette[i]);
    out[at + 1] = static_cast<std::uint8_t>(f.palette[i] >> 8);
    out[at + 2] = static_cast<std::uint8_t>(f.palette[i] >> 16);
  }
  std::copy(f.pixels.begin(), f.pixels.end(), out.begin() + static_cast<std::ptrdiff_t>(pixelsAt));
  return out;
}

}  // namespace bmptest
