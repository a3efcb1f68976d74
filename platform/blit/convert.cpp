// Conversion of decoded 0xAARRGGBB pixels into a surface's pixel format,
// done once when a picture is loaded. The formats screens really have get a
// direct path: 8888 is a copy, 565, 555 and 2:10:10:10 are fixed shifts. Any other masks
// go through a per-channel placement worked out once from the mask; 8-bit
// formats round each channel to its nearest level.

#include "platform/blit/blit.h"

#include <bit>
#include <cstring>

namespace blit {
namespace {

// Where one 8-bit channel goes: the mask's lowest bit and its width.
struct Channel {
  int shift = 0;
  int width = 0;
  std::uint32_t mask = 0;

  explicit Channel(std::uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    width = std::popcount(m);
  }
  // Places an 8-bit value: truncated to a narrower mask, or for a wider
  // mask shifted up with its top bits repeated below (0xFF stays all ones).
  std::uint32_t place(std::uint32_t v) const {
    if (width == 0) return 0;
    std::uint32_t scaled;
    if (width <= 8) {
      scaled = v >> (8 - width);
    } else {
      scaled = 0;
      for (int have = 0; have < width; have += 8) {
        const int up = width - 8 - have;
        scaled |= up >= 0 ? v << up : v >> -up;
      }
    }
    return (scaled << shift) & mask;
  }
  // Places the nearest of the mask's levels to an 8-bit value: level i of
  // n = 2^width stands for i * 255 / (n - 1).
  std::uint32_t nearest(std::uint32_t v) const {
    if (width == 0) return 0;
    if (width >= 8) return place(v);
    const std::uint32_t top = (1u << width) - 1;
    return (((v * top + 127) / 255) << shift) & mask;
  }
};

void store16(std::uint8_t* out, std::uint32_t v) {
  const auto p = static_cast<std::uint16_t>(v);
  std::memcpy(out, &p, sizeof p);
}
void store32(std::uint8_t* out, std::uint32_t v) { std::memcpy(out, &v, sizeof v); }

// 0xAARRGGBB to 565 and 555, each channel truncated.
std::uint32_t to565(std::uint32_t c) {
  return ((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x001F);
}
std::uint32_t to555(std::uint32_t c) {
  return ((c >> 9) & 0x7C00) | ((c >> 6) & 0x03E0) | ((c >> 3) & 0x001F);
}

// 0xAARRGGBB to x2r10g10b10, each channel widened to 10 bits by repeating
// its top two bits below it (0xFF becomes 0x3FF, 0x80 becomes 0x202).
std::uint32_t to2101010(std::uint32_t c) {
  const std::uint32_t spread = ((c & 0xFF0000) << 6) | ((c & 0xFF00) << 4) | ((c & 0xFF) << 2);
  const std::uint32_t tops = ((c >> 2) & 0x00300000) | ((c >> 4) & 0x00000C00) | ((c >> 6) & 0x00000003);
  return spread | tops;
}

}  // namespace

void convert(const std::uint32_t* argb, std::size_t count, const PixelFormat& format, std::uint8_t* out) {
  if (format.bytesPerPixel != 1 && format.bytesPerPixel != 2 && format.bytesPerPixel != 4) return;
  if (count == 0) return;
  const PixelFormat x8888{4, 0x00FF0000, 0x0000FF00, 0x000000FF};
  const PixelFormat r565{2, 0xF800, 0x07E0, 0x001F};
  const PixelFormat x555{2, 0x7C00, 0x03E0, 0x001F};
  const PixelFormat x2101010{4, 0x3FF00000, 0x000FFC00, 0x000003FF};
  if (format == x8888) {
    std::memcpy(out, argb, count * sizeof *argb);
    return;
  }
  if (format == r565) {
    for (std::size_t i = 0; i < count; ++i) store16(out + 2 * i, to565(argb[i]));
    return;
  }
  if (format == x555) {
    for (std::size_t i = 0; i < count; ++i) store16(out + 2 * i, to555(argb[i]));
    return;
  }
  if (format == x2101010) {
    for (std::size_t i = 0; i < count; ++i) store32(out + 4 * i, to2101010(argb[i]));
    return;
  }
  const Channel red(format.redMask), green(format.greenMask), blue(format.blueMask);
  if (format.bytesPerPixel == 1) {
    for (std::size_t i = 0; i < count; ++i)
      out[i] = static_cast<std::uint8_t>(red.nearest((argb[i] >> 16) & 0xFF) | green.nearest((argb[i] >> 8) & 0xFF) |
                                         blue.nearest(argb[i] & 0xFF));
    return;
  }
  const auto pixel = [&](std::uint32_t c) {
    return red.place((c >> 16) & 0xFF) | green.place((c >> 8) & 0xFF) | blue.place(c & 0xFF);
  };
  if (format.bytesPerPixel == 4) {
    for (std::size_t i = 0; i < count; ++i) store32(out + 4 * i, pixel(argb[i]));
  } else {
    for (std::size_t i = 0; i < count; ++i) store16(out + 2 * i, pixel(argb[i]));
  }
}

}  // namespace blit
