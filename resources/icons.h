#pragma once
// The window's icon: two 16-colour images, 32 × 32 and 16 × 16, compiled in
// from the XPM files beside this header (the theme icons installed beside the
// desktop entry are made from the same files, by icon_png.cpp).

#include <vector>

#include "platform/runtime/form.h"

namespace resources {

// Both images, largest first, as 0xAARRGGBB pixels (transparent outside the
// tile). The pixels live as long as the program.
const std::vector<rt::IconImage>& icons();

}  // namespace resources
