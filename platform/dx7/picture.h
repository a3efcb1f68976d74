#pragma once
// Loading a bitmap file into a surface's pixels, with no X: read the file
// whole (readFile), decode it (bmp::decode) and convert it once to the
// primary's pixel format (blit::convert). For a 32-bit xRGB screen the
// decoded pixels already are that format and are taken as they are.
// Internal to platform/dx7.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/blit/blit.h"
#include "platform/com/status.h"

namespace dx7::detail {

using com::HRESULT;

// Pixels of an off-screen surface in client memory: rows top first,
// `stride` bytes apart, in one pixel format. Stored as 32-bit words so that
// decoded pixels can be moved in without a copy.
struct Picture {
  std::int32_t width = 0, height = 0;
  std::ptrdiff_t stride = 0;
  std::vector<std::uint32_t> words;

  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(words.data()); }
  blit::ConstView view() const {
    return {reinterpret_cast<const std::uint8_t*>(words.data()), width, height, stride};
  }
};

// A black picture of width × height pixels (sizes already checked).
Picture blankPicture(std::int32_t width, std::int32_t height, int bytesPerPixel);

// A file's whole content.
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};

// The memory a file is read into, kept by the root object and reused by
// every read (each repaint reads the picture again). Fresh pages cost a
// fault each on first touch, so the buffer is mapped with its whole 2 MiB
// stretches in transparent huge pages, and only remapped when a file needs
// more room or would use less than half of it.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  ~ReadBuffer();
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  // At least `size` bytes, valid until the next call; nullptr when no
  // memory can be had.
  std::uint8_t* get(std::size_t size);

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// Reads a regular file of at most kMaxFileBytes whole, without ever
// blocking on a FIFO or a device: open non-blocking, fstat, one read loop
// into a buffer of the file's size. On failure returns the status and says
// why in `reason` ("No such file or directory", "not a regular file", ...).
HRESULT readFile(const std::string& path, FileBytes& out, std::string& reason);
// The same into `buffer`; `out` then views its first bytes.
HRESULT readFile(const std::string& path, ReadBuffer& buffer, std::span<const std::uint8_t>& out,
                 std::string& reason);

// Decodes a BMP file and converts it to `format`.
HRESULT decodePicture(std::span<const std::uint8_t> file, const blit::PixelFormat& format, Picture& out,
                      std::string& reason);
inline HRESULT decodePicture(const FileBytes& file, const blit::PixelFormat& format, Picture& out,
                             std::string& reason) {
  return decodePicture(std::span<const std::uint8_t>(file.data.get(), file.size), format, out, reason);
}

}  // namespace dx7::detail
