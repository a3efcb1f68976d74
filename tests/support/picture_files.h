#pragma once
// A picture file read whole and decoded in two steps, through the dx7
// layer's own file checks (openPicture, readAll): what tests and benchmarks
// set beside loadPicture, which reads a file as it decodes it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/blit/blit.h"
#include "platform/com/status.h"
#include "platform/dx7/picture.h"

namespace test {

// A file's whole content.
struct FileBytes {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::span<const std::uint8_t> span() const { return {data.get(), size}; }
};

// Reads a regular file of at most kMaxFileBytes whole, into a buffer of
// exactly its size, with loadPicture's checks, statuses and reasons.
com::HRESULT readFile(const std::string& path, FileBytes& out, std::string& reason);

// dx7::detail::decodePicture of a file read whole, into fresh buffers.
inline com::HRESULT decodePicture(const FileBytes& file, const blit::PixelFormat& format, dx7::detail::Picture& out,
                                  std::string& reason) {
  return dx7::detail::decodePicture(file.span(), format, nullptr, out, reason);
}

}  // namespace test
