#pragma once
// What every decode result must satisfy, whatever the input: a picture within
// the limits whose pixel count matches its size, or an error with a code, a
// message and no pixels. Shared by the fuzz target and the replay test.

#include <cstddef>
#include <string>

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

}  // namespace bmpfuzz
