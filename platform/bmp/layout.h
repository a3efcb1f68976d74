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
  std::uint64_t offBits = 0;   // where the pixel data start
  std::uint64_t dataSize = 0;  // bytes from bfOffBits to the end of the file
  std::size_t stride = 0;      // bytes per stored row (uncompressed)
  std::size_t rowBytes = 0;    // of them, the bytes of pixels (the last row may have no more)

  // The bytes uncompressed pixels take: every row but the last padded.
  std::uint64_t pixelBytes() const { return std::uint64_t(stride) * std::uint64_t(height - 1) + rowBytes; }
};

// The pixel data as the loops read them: all of it in memory, or a window
// refilled from a Source as the loops go. The loops may read up to
// kOverRead bytes past what is available, up to limit().
class Input {
 public:
  static constexpr std::size_t kOverRead = 16;

  explicit Input(std::span<const std::uint8_t> all)
      : pos_(all.data()), end_(all.data() + all.size()), limit_(end_) {}
  // A window onto `source`; its last kOverRead bytes are never filled.
  Input(Source& source, std::span<std::uint8_t> window);

  bool whole() const { return source_ == nullptr; }
  const std::uint8_t* data() const { return pos_; }
  std::size_t available() const { return std::size_t(end_ - pos_); }
  const std::uint8_t* limit() const { return limit_; }
  // Bytes advanced over so far.
  std::uint64_t passed() const { return passed_; }

  // Makes at least `n` bytes (no more than the window holds) available,
  // unless the data end first; returns available().
  std::size_t want(std::size_t n) { return available() >= n || !source_ ? available() : refill(n); }
  void advance(std::size_t n) {
    pos_ += n;
    passed_ += n;
  }
  // Advances over `n` bytes, or to the end of the data when they end first.
  void skip(std::uint64_t n);

 private:
  std::size_t refill(std::size_t n);

  const std::uint8_t* pos_;
  const std::uint8_t* end_;
  const std::uint8_t* limit_;
  Source* source_ = nullptr;
  std::uint8_t* window_ = nullptr;
  std::size_t capacity_ = 0;  // of the window, without its over-read bytes
  bool ended_ = false;        // the source has said it has no more
  std::uint64_t passed_ = 0;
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

// Uncompressed pixels that end before the last row: `present` of the
// layout's pixelBytes().
inline Error truncatedPixels(const Layout& l, std::uint64_t present) {
  return fail(ErrorCode::truncated, "pixel data is truncated: " + std::to_string(present) + " of " +
                                        std::to_string(l.pixelBytes()) + " bytes present");
}

// Runs the loop of the layout over `out`, which holds width × height words,
// reading the pixel data from `in`: each pixel written once, RLE streams
// and the data a Source gives checked as they are read.
Error decodeLayout(const Layout& l, Input& in, std::uint32_t* out);

}  // namespace bmp::detail
