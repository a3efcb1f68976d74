#pragma once
// The program's icon as resources/brackenfell-32.xpm and brackenfell-16.xpm
// write it, copied here by hand: a few points of each image, every colour of
// their palette among them, and how many of its pixels are "None". Tests
// compare what the program carries and shows with these, never with what a
// decoder made of the files.

#include <cstdint>

namespace test {

struct IconPixel {
  int size;  // the image: 32 or 16
  int x, y;
  std::uint32_t argb;  // 0xAARRGGBB; 0 for "None"
};

inline constexpr IconPixel kIconPixels[] = {
    {32, 0, 0, 0},           {32, 3, 0, 0xFF000080},  {32, 31, 0, 0},          {32, 20, 4, 0xFF808000},
    {32, 23, 5, 0xFFFFFF00}, {32, 17, 7, 0xFF00FF00}, {32, 19, 8, 0xFF008000}, {32, 0, 18, 0xFF008080},
    {32, 8, 18, 0xFF00FF00}, {32, 4, 20, 0xFF008080}, {32, 3, 31, 0xFF008080}, {32, 31, 31, 0},
    {16, 0, 0, 0},           {16, 1, 0, 0xFF000080},  {16, 15, 0, 0},          {16, 10, 2, 0xFF808000},
    {16, 9, 3, 0xFF00FF00},  {16, 12, 3, 0xFFFFFF00}, {16, 9, 4, 0xFF008000},  {16, 0, 9, 0xFF008080},
    {16, 4, 9, 0xFF00FF00},  {16, 0, 15, 0},          {16, 1, 15, 0xFF008080},
};

// The palette of both files, "None" first.
inline constexpr std::uint32_t kIconColours[] = {0,          0xFF00FF00, 0xFF000080, 0xFF008080,
                                                 0xFF008000, 0xFF808000, 0xFFFFFF00};

// Pixels that are "None": the rounded corners.
inline constexpr int kIconTransparent32 = 24, kIconTransparent16 = 4;

}  // namespace test
