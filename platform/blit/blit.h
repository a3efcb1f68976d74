#pragma once
// Pixel formats, conversion and the nearest-neighbour stretch. Pure: no X.
//
// Sampling rule (the same as pixman's nearest filter): destination pixel dx of
// a destination rectangle dw wide reads the source pixel whose area holds the
// destination pixel's centre mapped into the source rectangle sw wide:
//   sx = floor(((2*dx + 1) * sw - 1) / (2 * dw))
// i.e. the centre (dx + 0.5) * sw / dw, with a centre that falls exactly on a
// source pixel edge going to the pixel above/left. Rows use the same rule.
// dx counts from the destination rectangle's left edge whatever the clip is,
// so clipping never moves a pixel. The arithmetic is exact (integers only).
//
// NOTE: pixman's nearest filter follows the same rule but with the factor
// sw/dw truncated to 16.16 fixed point. Where that factor is exact, and at the
// common screen sizes, the two agree pixel for pixel; for other ratios its
// error grows along a wide row and a centre just past a source edge can land
// before it (153 -> 199, column 192: centre 148.0025, pixman reads 147). We
// keep the exact result.

#include <cstddef>
#include <cstdint>

namespace blit {

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool operator==(const Rect&) const = default;
};

// The common part of two rectangles; an empty rectangle (all zero) when they
// do not overlap or either is empty.
Rect intersect(const Rect& a, const Rect& b);

// A TrueColor pixel format: 1, 2 or 4 bytes per pixel, little-endian, masks
// of contiguous bits (as X TrueColor visuals have).
struct PixelFormat {
  int bytesPerPixel = 4;
  std::uint32_t redMask = 0x00FF0000, greenMask = 0x0000FF00, blueMask = 0x000000FF;
  bool operator==(const PixelFormat&) const = default;
};

// Pixels in memory; stride in bytes (any value, even odd or negative; bytes
// between the end of a row and the next row are never touched).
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
// the mask's width (a mask wider than 8 bits gets the 8 bits repeated
// downwards, so white stays white). In a 1-byte format, whose channels have
// a few levels each, every channel is instead the nearest of its mask's
// levels (level i of n standing for i * 255 / (n - 1), as a TrueColor
// colormap spreads them), so each pixel is the nearest colour the format
// has. Bits outside the three masks are unspecified: the
// 0x00FF0000/0x0000FF00/0x000000FF 4-byte format is a plain copy and keeps
// the alpha byte there. A format of other than 1, 2 or 4 bytes per pixel
// writes nothing.
void convert(const std::uint32_t* argb, std::size_t count, const PixelFormat& format, std::uint8_t* out);

// Stretches `srcRect` of `src` onto `dstRect` of the destination space,
// writing only the pixels inside `clip` (destination-space coordinates).
// `dst` holds the pixels of `clip` itself: dst pixel (0,0) is destination
// point (clip.left, clip.top); writes stay inside dst's width and height even
// if dst is smaller than clip. srcRect must lie inside src and both
// rectangles be non-empty; otherwise nothing is drawn. bytesPerPixel is 1, 2
// or 4 (both views in the same format; anything else draws nothing). src and dst
// must not overlap in memory.
void stretch(const ConstView& src, const Rect& srcRect, const View& dst, const Rect& dstRect,
             const Rect& clip, int bytesPerPixel);

}  // namespace blit
