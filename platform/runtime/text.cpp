// The directory of the executable and pixel rounding.

#include "platform/runtime/text.h"

#include <algorithm>
#include <cmath>

namespace rt::detail {

std::string directoryOf(std::string_view exePath) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (exePath.size() > kDeleted.size() && exePath.ends_with(kDeleted)) exePath.remove_suffix(kDeleted.size());
  std::size_t slash = exePath.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "/brackenfell" the cut below would give an empty string, not the root.
  if (slash == 0) return "/";
  return std::string(exePath.substr(0, slash));
}

int twipsToPixels(int twips, double dpi) {
  const double pixels = std::round(static_cast<double>(twips) * dpi / 1440);
  // Clamped while still a double, since casting one outside int's range is undefined.
  return static_cast<int>(std::clamp(pixels, 0.0, static_cast<double>(kMaxWindowSide)));
}

std::optional<int> pixelSize(float value) {
  // NaN fails both comparisons below and would reach the cast.
  if (std::isnan(value)) return std::nullopt;
  float rounded = std::round(value);
  // Tested after rounding: -0.4 passes as 0, 32767.5 becomes 32768 and is refused.
  if (rounded < 0.0f || rounded > static_cast<float>(kMaxWindowSide)) return std::nullopt;
  return static_cast<int>(rounded);
}

}  // namespace rt::detail
