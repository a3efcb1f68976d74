// Build-time tool: writes the program's icon as a PNG of any size, from the
// same two XPM images the window's icon is decoded from (icons.h), so the
// theme icons installed beside the desktop entry never drift from them.
//
//   icon_png SIZE OUT.png
//
// The source is the image of that size, else the smallest larger one, else
// the largest; it is scaled nearest-neighbour, each destination pixel
// reading the source pixel under its centre: sx = floor((dx + 0.5) * sw / dw).
// Output: 8-bit RGBA, non-interlaced, deflated by zlib.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "resources/icons.h"

namespace {

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

void chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  put32(out, static_cast<std::uint32_t>(crc));
}

const rt::IconImage& sourceFor(int size) {
  const std::vector<rt::IconImage>& images = resources::icons();
  const rt::IconImage* best = nullptr;
  for (const rt::IconImage& image : images) {
    if (image.width < size) continue;
    if (!best || image.width < best->width) best = &image;
  }
  if (best) return *best;
  for (const rt::IconImage& image : images)
    if (!best || image.width > best->width) best = &image;
  return *best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::atoi(argv[1]) <= 0 || std::atoi(argv[1]) > 4096) {
    std::fputs("usage: icon_png SIZE OUT.png\n", stderr);
    return 2;
  }
  const int size = std::atoi(argv[1]);
  const rt::IconImage& src = sourceFor(size);

  // Filter byte 0 (none) before each row, then R, G, B, A.
  std::vector<unsigned char> raw;
  raw.reserve(static_cast<std::size_t>(size) * (1 + 4 * static_cast<std::size_t>(size)));
  for (int y = 0; y < size; ++y) {
    raw.push_back(0);
    const int sy = (2 * y + 1) * src.height / (2 * size);
    for (int x = 0; x < size; ++x) {
      const int sx = (2 * x + 1) * src.width / (2 * size);
      const std::uint32_t p = src.pixels[sy * src.width + sx];
      for (int shift : {16, 8, 0, 24}) raw.push_back(static_cast<unsigned char>(p >> shift));
    }
  }
  uLongf deflatedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> deflated(deflatedSize);
  if (compress2(deflated.data(), &deflatedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) {
    std::fputs("icon_png: zlib failed\n", stderr);
    return 1;
  }
  deflated.resize(deflatedSize);

  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> header;
  put32(header, static_cast<std::uint32_t>(size));
  put32(header, static_cast<std::uint32_t>(size));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, adaptive filters, no interlace
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", deflated);
  chunk(png, "IEND", {});

  FILE* out = std::fopen(argv[2], "wb");
  if (!out || std::fwrite(png.data(), 1, png.size(), out) != png.size() || std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return 0;
}
