#pragma once
// What every decode result must satisfy, whatever the input: a picture within
// the limits whose pixel count matches its size, or an error with a code, a
// message and no pixels; and a bmp::Stream of the same bytes, given a few
// at a time, must come to the same. Shared by the fuzz target and the
// replay test.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/bmp/bmp.h"

namespace bmpfuzz {

// Empty when `r` is well formed, else what is wrong with it.
inline std::string checkResult(const bmp::Result& r) {
  if (r) {
    const bmp::Image& im = r.image;
    if (im.width < 1 || im.width > bmp::kMaxDimension || im.height < 1 || im.height > bmp::kMaxDimension)
      return "decoded size out of range";
    if (im.pixels.size() != std::size_t(im.width) * std::size_t(im.height)) return "pixel count differs from size";
    if (!r.error.message.empty()) return "success carries an error message";
    return {};
  }
  if (r.error.message.empty()) return "error without a message";
  if (!r.image.pixels.empty() || r.image.width != 0 || r.image.height != 0) return "error with a picture";
  return {};
}

// Gives a file `piece` bytes at a time.
class PieceSource final : public bmp::Source {
 public:
  PieceSource(std::span<const std::uint8_t> file, std::size_t piece) : file_(file), piece_(piece) {}
  std::size_t read(std::span<std::uint8_t> into) override {
    const std::size_t n = std::min({into.size(), piece_, file_.size() - at_});
    std::copy_n(file_.data() + at_, n, into.data());
    at_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> file_;
  std::size_t piece_, at_ = 0;
};

// Empty when a Stream of `file`, in pieces of a size its first byte picks,
// gives what decode gave (`r`), else what differs.
inline std::string checkStream(std::span<const std::uint8_t> file, const bmp::Result& r) {
  PieceSource source(file, file.empty() ? 1 : 1 + file[0] % 61);
  std::vector<std::uint8_t> window(bmp::Stream::kMinWindow);
  bmp::Stream stream(source, file.size(), window);
  bmp::Error e = stream.header().error;
  std::vector<std::uint32_t> pixels;
  if (stream.header()) {
    pixels.resize(stream.header().pixelCount());
    e = stream.decodeInto(pixels);
  }
  if (e.code != r.error.code || e.message != r.error.message)
    return "the stream's error differs: \"" + e.message + "\" against \"" + r.error.message + "\"";
  if (r && pixels != r.image.pixels) return "the stream's pixels differ";
  return {};
}

}  // namespace bmpfuzz
