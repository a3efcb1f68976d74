#pragma once
// Pixel formats, conversion and the nearest-neighbour stretch. Pure: no X.
//
// Sampling rule (the same as pixman's nearest filter): destination pixel dx of
// a destination rectangle dw wide reads the source pixel whose area holds the
// destination pixel's centre mapped into the source rectangle sw wide:
//   sx = floor(((2*dx + 1) * sw - 1) / (2 * dw))
// i.e. the centre (dx + 0.5) * sw / dw, with a centre that falls exactly on a
// source pixel edge going to the pixel above/left. Rows use the same rule.

#include <cstddef>
#include <cstdint>

namespace blit {

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
};

Rect intersect(const Rect& a, const Rect& b);

// A TrueColor pixel format: 2 or 4 bytes per pixel, little-endian, masks.
struct PixelFormat {
  int bytesPerPixel = 4;
  std::uint32_t redMask = 0x00FF0000, greenMask = 0x0000FF00, blueMask = 0x000000FF;
  bool operator==(const PixelFormat&) const = default;
};

// Pixels in memory; stride in bytes.
struct View {
  std::uint8_t* pixels = nullptr;
  std::int32_t width = 0, height = 0;
  std::ptrdiff_t stride = 0;
};
struct ConstView {
  const std::uint8_t* pixels = nullptr;
  std::int32_t width = 0, height = 0;
  std::ptrdiff_t stride = 0;
};

// Converts 0xAARRGGBB pixels (count of them) into `format`, written to `out`
// (count * format.bytesPerPixel bytes). Channels are reduced by truncation to
// the mask's width.
void convert(const std::uint32_t* argb, std::size_t count, const PixelFormat& format, std::uint8_t* out);

// Stretches `srcRect` of `src` onto `dstRect` of the destination space,
// writing only the pixels inside `clip` (destination-space coordinates).
// `dst` holds the pixels of `clip` itself: dst pixel (0,0) is destination
// point (clip.left, clip.top), and dst is at least clip's size. srcRect must
// lie inside src and both rectangles be non-empty; otherwise nothing is drawn.
// bytesPerPixel is 2 or 4 (both views in the same format).
void stretch(const ConstView& src, const Rect& srcRect, const View& dst, const Rect& dstRect,
             const Rect& clip, int bytesPerPixel);

}  // namespace blit
