#pragma once
// What every decode result must satisfy, whatever the input: a picture within
// the limits whose pixel count matches its size, or an error with a code, a
// message and no pixels; probe() and decodeInto() of the same bytes, and a
// bmp::Stream of them given a few at a time, must come to the same. Shared
// by the fuzz target and the replay test.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/bmp/bmp.h"
#include "tests/support/piece_source.h"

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

using test::PieceSource;

// Cuts the reads of `inner` into pieces of 1 to 64 bytes, a new size for
// each read, drawn from `seed`.
class VaryingPieces final : public bmp::Source {
 public:
  VaryingPieces(bmp::Source& inner, std::uint64_t seed) : inner_(inner), state_(seed) {}
  std::size_t read(std::span<std::uint8_t> into) override {
    // splitmix64: every seed, even 0, gives a well-spread sequence.
    std::uint64_t z = state_ += 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    return inner_.read(into.first(std::min<std::size_t>(into.size(), 1 + z % 64)));
  }

 private:
  bmp::Source& inner_;
  std::uint64_t state_;
};

// FNV-1a of all of `bytes`, so that inputs alike in their first bytes are
// still cut differently.
inline std::uint64_t hashOf(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 0xCBF29CE484222325u;
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001B3u;
  return h;
}

// Empty when probe() and decodeInto() of `file` give what decode gave
// (`r`): the same error, or the same size and pixels, written into memory
// that held garbage and not past the picture; else what differs.
inline std::string checkInto(std::span<const std::uint8_t> file, const bmp::Result& r) {
  constexpr std::uint32_t kGarbage = 0xDEADBEEF;
  constexpr std::size_t kCanaries = 4;
  const bmp::Header header = bmp::probe(file);
  bmp::Error e = header.error;
  std::vector<std::uint32_t> pixels;
  if (header) {
    if (r && (header.width != r.image.width || header.height != r.image.height)) return "probe's size differs";
    pixels.assign(header.pixelCount() + kCanaries, kGarbage);
    e = bmp::decodeInto(file, pixels);
    // Only an RLE stream is checked after the headers.
    if (!r && r.error.code != bmp::ErrorCode::bad_rle && r.error.code != bmp::ErrorCode::truncated)
      return "probe accepts what decode refuses from the headers: \"" + r.error.message + "\"";
  } else if (bmp::Error into = bmp::decodeInto(file, {}); into.code != e.code || into.message != e.message) {
    return "decodeInto's error differs from probe's: \"" + into.message + "\" against \"" + e.message + "\"";
  }
  if (e.code != r.error.code || e.message != r.error.message)
    return "probe/decodeInto's error differs: \"" + e.message + "\" against \"" + r.error.message + "\"";
  if (!r) return {};
  if (!std::equal(r.image.pixels.begin(), r.image.pixels.end(), pixels.begin())) return "decodeInto's pixels differ";
  if (!std::all_of(pixels.end() - kCanaries, pixels.end(), [](std::uint32_t w) { return w == kGarbage; }))
    return "decodeInto wrote past the picture";
  return {};
}

// Empty when a Stream of `file`, in pieces of sizes a hash of the whole
// file picks, gives what decode gave (`r`), else what differs.
inline std::string checkStream(std::span<const std::uint8_t> file, const bmp::Result& r) {
  PieceSource whole(file, SIZE_MAX);
  VaryingPieces source(whole, hashOf(file));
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
