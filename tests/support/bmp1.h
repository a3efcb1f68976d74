#pragma once
// The headers of a 1-bit BMP (black and white palette) of w × h pixels,
// bottom-up: the 62 bytes before its pixels. The whole file is `fileSize`
// bytes; pixels left as zeros are palette entry 0. A small file can claim a
// huge picture this way, 32 pixels a 4-byte word.

#include <cstdint>
#include <vector>

namespace test {

inline std::uint64_t bmp1FileSize(std::int32_t w, std::int32_t h) {
  return 62 + std::uint64_t((std::uint32_t(w) + 31) / 32 * 4) * std::uint32_t(h);
}

inline std::vector<std::uint8_t> bmp1Headers(std::int32_t w, std::int32_t h) {
  std::vector<std::uint8_t> b(62);
  const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, std::uint32_t(bmp1FileSize(w, h)), 4);
  put(10, 62, 4);  // pixels after the headers and two palette entries
  put(14, 40, 4);
  put(18, std::uint32_t(w), 4);
  put(22, std::uint32_t(h), 4);
  put(26, 1, 2);         // planes
  put(28, 1, 2);         // bits per pixel
  put(58, 0xFFFFFF, 4);  // palette: black, white
  return b;
}

}  // namespace test
