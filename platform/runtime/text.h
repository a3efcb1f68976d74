#pragma once
// Pure helpers of the run time, kept apart from X so they can be tested
// without a display: text conversion at the OS boundary (the program's text
// is UTF-16, X and the file system speak UTF-8), the application directory
// derived from the executable's path, and the rounding of a control size
// given in the scale unit to whole pixels.

#include <optional>
#include <string>
#include <string_view>

namespace rt::detail {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);
// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string fromUtf8(std::string_view text);
// UTF-16 to code points (for measuring and wrapping); unpaired surrogates
// become U+FFFD.
std::u32string toUtf32(std::u16string_view text);
std::string toUtf8(std::u32string_view text);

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

}  // namespace rt::detail
