#pragma once
// The whole-program benchmarks' screen, their cases and their synthetic
// pictures: a grid of flat-centred blocks, in 24-bit, 8-bit and RLE8 BMPs,
// and one picture too large to keep a spare copy of (8000x8000, 244 MiB
// decoded).

#include <cstdint>
#include <iterator>
#include <vector>

namespace bench {

constexpr int kScreenW = 1920, kScreenH = 1080;
constexpr int kBlocksX = 16, kBlocksY = 9;  // the pictures are a grid of flat-centred blocks
constexpr std::uint32_t kMarker = 0xFF00FF;  // a colour no picture has

enum class Kind { rgb24, pal8, rle8 };

struct Case {
  const char* name;
  int picW, picH, winW, winH;
  Kind kind;
};

constexpr Case kCases[] = {
    {"24-bit 1920x1080 in 1280x720", 1920, 1080, 1280, 720, Kind::rgb24},
    {"8-bit 1920x1080 in 1280x720", 1920, 1080, 1280, 720, Kind::pal8},
    {"RLE8 1920x1080 in 1280x720", 1920, 1080, 1280, 720, Kind::rle8},
    {"24-bit 320x240 in 1920x1080", 320, 240, 1920, 1080, Kind::rgb24},
    {"24-bit 8000x8000 in 1280x720", 8000, 8000, 1280, 720, Kind::rgb24},
};
constexpr int kCaseCount = int(std::size(kCases));

// 256 colours: 144 block colours, then 112 texture colours; none is the marker.
std::vector<std::uint32_t> palette();

// The BMP file of the case's picture.
std::vector<std::uint8_t> makePicture(const Case& c);

}  // namespace bench
