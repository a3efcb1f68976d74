#pragma once
// Helpers shared by the dx7 tests: bitmap files built in code, a scratch
// directory, the reference of the sampling rule in blit.h, and reads of
// picture files that fail part way.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dx7/picture_file.h"

namespace dx7test {

// A 32-bit uncompressed, bottom-up BMP of `pixels` (0xAARRGGBB, top row first).
inline std::vector<std::uint8_t> makeBmp(int width, int height, const std::vector<std::uint32_t>& pixels) {
  std::vector<std::uint8_t> out;
  auto u16 = [&](std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const std::uint32_t data = std::uint32_t(width) * std::uint32_t(height) * 4;
  u16(0x4D42);  // "BM"
  u32(14 + 40 + data);
  u32(0);
  u32(14 + 40);
  u32(40);
  u32(std::uint32_t(width));
  u32(std::uint32_t(height));
  u16(1);
  u16(32);
  u32(0);  // BI_RGB
  u32(data);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  for (int y = height - 1; y >= 0; --y)
    for (int x = 0; x < width; ++x) u32(pixels[std::size_t(y * width + x)]);
  return out;
}

// A picture whose pixels all differ, also after truncation to 5 bits a channel.
inline std::vector<std::uint32_t> testPattern(int width, int height) {
  std::vector<std::uint32_t> px;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      px.push_back(0xFF000000u | std::uint32_t((x * 8 + 8) & 0xF8) << 16 | std::uint32_t((y * 8 + 8) & 0xF8) << 8 |
                   std::uint32_t(((x + y) * 24 + 40) & 0xF8));
  return px;
}

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A fresh directory under /tmp, removed with its content at the end.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/bf-dx7-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The source column (or row) that destination pixel `d` of a `dw`-wide
// destination reads from a `sw`-wide source: the pixel under its centre,
// ties to the left.
inline int sourceIndex(long long d, long long dw, long long sw) { return int(((2 * d + 1) * sw - 1) / (2 * dw)); }

// While it lives, the dx7 layer's reads of picture files give at most
// `piece` bytes each, and the read after `goodReads` of them fails with EIO
// (once: later reads read again). given() is how many bytes the good reads
// gave.
class FailingReads {
 public:
  FailingReads(std::size_t piece, int goodReads) : saved_(dx7::detail::fileCalls()) {
    piece_ = piece;
    goodReads_ = goodReads;
    given_ = 0;
    dx7::detail::fileCalls().read = [](int fd, void* data, std::size_t size) -> ssize_t {
      if (goodReads_-- == 0) {
        errno = EIO;
        return -1;
      }
      const ssize_t n = ::read(fd, data, std::min(size, piece_));
      if (n > 0) given_ += std::size_t(n);
      return n;
    };
  }
  ~FailingReads() { dx7::detail::fileCalls() = saved_; }
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;

  static std::size_t given() { return given_; }

 private:
  static inline std::size_t piece_ = 0, given_ = 0;
  static inline int goodReads_ = 0;
  dx7::detail::FileCalls saved_;
};


}  // namespace dx7test
