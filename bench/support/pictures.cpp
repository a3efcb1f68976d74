// The synthetic pictures of the whole-program benchmarks, and the RLE8
// encoder that makes the compressed one.

#include "bench/support/pictures.h"

#include <cstddef>

#include "tests/support/program.h"

namespace bench {

namespace {

// Palette index of a picture pixel: the block's colour over the middle half
// of each block (what the checks sample), a texture of short runs elsewhere,
// so that RLE8 has both long runs and short ones to decode.
std::uint8_t pictureIndex(int x, int y, int w, int h) {
  const int bx = x * kBlocksX / w, by = y * kBlocksY / h;
  const int x0 = bx * w / kBlocksX, x1 = (bx + 1) * w / kBlocksX;
  const int y0 = by * h / kBlocksY, y1 = (by + 1) * h / kBlocksY;
  const bool centre = 4 * (x - x0) >= (x1 - x0) && 4 * (x1 - x) > (x1 - x0) && 4 * (y - y0) >= (y1 - y0) &&
                      4 * (y1 - y) > (y1 - y0);
  if (centre) return std::uint8_t(by * kBlocksX + bx);
  return std::uint8_t(144 + ((x / 3) * 7 + (y / 2) * 13) % 112);
}

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// One row of palette indices as RLE8: runs of 3 or more as repeats, the
// rest in absolute mode (3 to 255 bytes, padded to even) or as short repeats.
void rleRow(const std::uint8_t* row, int w, std::vector<std::uint8_t>& out) {
  int x = 0;
  while (x < w) {
    int run = 1;
    while (x + run < w && run < 255 && row[x + run] == row[x]) ++run;
    if (run >= 3) {
      out.insert(out.end(), {std::uint8_t(run), row[x]});
      x += run;
      continue;
    }
    // Literal stretch up to the next run of 3.
    int n = 0;
    while (x + n < w && n < 255) {
      if (x + n + 2 < w && row[x + n] == row[x + n + 1] && row[x + n] == row[x + n + 2]) break;
      ++n;
    }
    if (n < 3) {
      for (int i = 0; i < n; ++i) out.insert(out.end(), {1, row[x + i]});
    } else {
      out.insert(out.end(), {0, std::uint8_t(n)});
      out.insert(out.end(), row + x, row + x + n);
      if (n & 1) out.push_back(0);
    }
    x += n;
  }
  out.insert(out.end(), {0, 0});
}

std::vector<std::uint8_t> makeRle8(int w, int h, const std::vector<std::uint32_t>& pal) {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> row(std::size_t(w), 0);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) row[std::size_t(x)] = pictureIndex(x, y, w, h);
    rleRow(row.data(), w, data);
  }
  data.back() = 1;  // the last end of line becomes end of bitmap
  const std::uint32_t offset = 54 + 4 * std::uint32_t(pal.size());
  std::vector<std::uint8_t> b(offset, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, offset + std::uint32_t(data.size()));
  put32(b, 10, offset);
  put32(b, 14, 40);
  put32(b, 18, std::uint32_t(w));
  put32(b, 22, std::uint32_t(h));
  put16(b, 26, 1);
  put16(b, 28, 8);
  put32(b, 30, 1);  // BI_RLE8
  put32(b, 34, std::uint32_t(data.size()));
  put32(b, 46, std::uint32_t(pal.size()));
  for (std::size_t i = 0; i < pal.size(); ++i) put32(b, 54 + 4 * i, pal[i]);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

}  // namespace

std::vector<std::uint32_t> palette() {
  std::vector<std::uint32_t> p;
  for (int by = 0; by < kBlocksY; ++by)
    for (int bx = 0; bx < kBlocksX; ++bx)
      p.push_back(std::uint32_t(16 * bx + 8) << 16 | std::uint32_t(28 * by + 8) << 8 |
                  std::uint32_t(255 - 12 * bx - 5 * by));
  for (int i = 0; p.size() < 256; ++i)
    p.push_back(std::uint32_t((i * 37) & 0x7F) << 16 | std::uint32_t((i * 91) & 0xFF) << 8 | std::uint32_t(i * 2));
  return p;
}

std::vector<std::uint8_t> makePicture(const Case& c) {
  const std::vector<std::uint32_t> pal = palette();
  switch (c.kind) {
    case Kind::rgb24:
      return test::makeBmp24(c.picW, c.picH, [&](int x, int y) { return pal[pictureIndex(x, y, c.picW, c.picH)]; });
    case Kind::pal8:
      return test::makeBmp8(c.picW, c.picH, pal, [&](int x, int y) { return pictureIndex(x, y, c.picW, c.picH); });
    case Kind::rle8:
      return makeRle8(c.picW, c.picH, pal);
  }
  return {};
}

}  // namespace bench
