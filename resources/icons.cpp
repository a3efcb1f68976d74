// Decodes the two XPM icon images once, on first use. The XPM files are C
// source ("static const char* name[]"), included here as they are; they use
// one character per pixel and "#RRGGBB" or "None" colours, which is all this
// reader understands (the files are ours, so anything else is a build-time
// mistake and fails the icon test).

#include "resources/icons.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace resources {
namespace {

#include "resources/brackenfell-16.xpm"
#include "resources/brackenfell-32.xpm"

struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

Decoded decodeXpm(const char* const* xpm) {
  Decoded out;
  int colours = 0, perPixel = 0;
  if (std::sscanf(xpm[0], "%d %d %d %d", &out.width, &out.height, &colours, &perPixel) != 4 || perPixel != 1)
    return {};
  std::array<std::uint32_t, 256> table{};
  for (int i = 1; i <= colours; ++i) {
    std::string_view line = xpm[i];
    auto key = static_cast<unsigned char>(line[0]);
    std::string_view value = line.substr(line.rfind(' ') + 1);
    table[key] = value == "None" ? 0u
                                 : 0xFF000000u | static_cast<std::uint32_t>(
                                                     std::strtoul(std::string(value.substr(1)).c_str(), nullptr, 16));
  }
  out.pixels.reserve(static_cast<std::size_t>(out.width * out.height));
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      out.pixels.push_back(table[static_cast<unsigned char>(xpm[1 + colours + y][x])]);
  return out;
}

}  // namespace

const std::vector<rt::IconImage>& icons() {
  static const Decoded large = decodeXpm(brackenfell_32);
  static const Decoded small = decodeXpm(brackenfell_16);
  static const std::vector<rt::IconImage> images = {
      {large.width, large.height, large.pixels.data()},
      {small.width, small.height, small.pixels.data()},
  };
  return images;
}

}  // namespace resources
