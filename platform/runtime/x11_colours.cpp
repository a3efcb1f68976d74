// Pixels for colours: worked out from a TrueColor visual's masks where that
// is exact, else allocated in a colormap.

#include <bit>

#include "platform/runtime/x11_desktop.h"

namespace rt::x11detail {
namespace {

// An 8-bit channel placed in an 8-bit-wide `mask`; nullopt for other widths.
std::optional<unsigned long> inByteMask(unsigned char value, unsigned long mask) {
  if (mask == 0 || (mask >> std::countr_zero(mask)) != 0xFF) return std::nullopt;
  return static_cast<unsigned long>(value) << std::countr_zero(mask);
}

}  // namespace

std::optional<unsigned long> trueColorPixel(const Visual* visual, Rgb colour) {
  if (visual->c_class != TrueColor) return std::nullopt;
  auto r = inByteMask(colour.r, visual->red_mask), g = inByteMask(colour.g, visual->green_mask),
       b = inByteMask(colour.b, visual->blue_mask);
  if (!r || !g || !b) return std::nullopt;
  return *r | *g | *b;
}

std::optional<unsigned long> windowPixel(Display* dpy, const Visual* visual, Colormap colormap, Rgb colour,
                                         std::vector<unsigned long>& allocated) {
  if (std::optional<unsigned long> pixel = trueColorPixel(visual, colour)) return pixel;
  std::optional<unsigned long> pixel = allocPixel(dpy, colormap, colour);
  if (pixel) allocated.push_back(*pixel);
  return pixel;
}

std::optional<unsigned long> allocPixel(Display* dpy, Colormap colormap, Rgb colour) {
  XColor c{};
  c.red = channel16(colour.r);
  c.green = channel16(colour.g);
  c.blue = channel16(colour.b);
  if (!XAllocColor(dpy, colormap, &c)) return std::nullopt;
  return c.pixel;
}

}  // namespace rt::x11detail
