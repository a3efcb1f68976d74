#pragma once
// Pure helpers of the run time, kept apart from X so they can be tested
// without a display: the application directory derived from the
// executable's path, the rounding of a control size given in the scale
// unit to whole pixels, and a design length in twips as pixels. (Text conversion at the OS boundary is platform/utf.)

#include <optional>
#include <string>
#include <string_view>

namespace rt::detail {

// The directory part of an absolute executable path: "/opt/bf/brackenfell"
// gives "/opt/bf", "/brackenfell" gives "/". A trailing " (deleted)", which
// the kernel appends when the file was removed while running, is ignored.
std::string directoryOf(std::string_view exePath);

// The largest window side X can carry (coordinates are 16-bit signed).
inline constexpr int kMaxWindowSide = 32767;

// A size in pixels as the program sets it (single precision), rounded to the
// nearest whole pixel, halves away from zero. nullopt for NaN, a negative
// result or more than kMaxWindowSide: the caller raises E_INVALIDARG.
std::optional<int> pixelSize(float value);

// A design length in twips (1440 to the inch) as pixels at `dpi`, to the
// nearest pixel, halves away from zero, held to 0..kMaxWindowSide.
int twipsToPixels(int twips, double dpi);

}  // namespace rt::detail
