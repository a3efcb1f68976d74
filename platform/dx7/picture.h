#pragma once
// Loading a bitmap file into a surface's pixels, with no X: read the file
// a window at a time into the decoder (loadPicture: a bmp::Stream writing
// straight into the surface's buffer) and, for a screen that is not 32-bit
// xRGB, convert it once to the primary's pixel format (blit::convert).
// decodePicture does the same for a file held whole. Internal to
// platform/dx7.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/blit/blit.h"
#include "platform/com/status.h"
#include "platform/dx7/pixels.h"

namespace dx7::detail {

using com::HRESULT;

// The window loadPicture reads a file through: 2 MiB; and the files it
// reads whole instead.
inline constexpr std::size_t kReadWindow = std::size_t(2) << 20;
inline constexpr std::size_t kWholeFileBytes = std::size_t(8) << 20;

// Opens a picture file (openPicture, picture_file.h) and decodes it as it
// is read, a kReadWindow at a time through `window`, then converts it to
// `format`; the same pixels, statuses and reasons as reading it whole and
// decodePicture, but a file of over kWholeFileBytes is never held whole (a
// smaller one is read whole into `window`, and that memory given back when
// it holds a picture over PixelPool::kLargeBytes).
HRESULT loadPicture(const std::string& path, const blit::PixelFormat& format, ReadBuffer& window, PixelPool* pool,
                    Picture& out, std::string& reason);

// Decodes a BMP file and converts it to `format`, into buffers from `pool`
// (fresh mappings when it is null).
HRESULT decodePicture(std::span<const std::uint8_t> file, const blit::PixelFormat& format, PixelPool* pool,
                      Picture& out, std::string& reason);

}  // namespace dx7::detail
