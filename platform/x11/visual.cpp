// The choice of the program's visual (visual.h).

#include "platform/x11/visual.h"

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <bit>
#include <string>

#include "platform/x11/connection.h"

namespace x11 {
namespace {

// Names the X class number for the refusal text in chooseVisual; a number outside the six gives
// "unknown", so the text can still be built.
const char* className(int c) {
  switch (c) {
    case StaticGray: return "StaticGray";
    case GrayScale: return "GrayScale";
    case StaticColor: return "StaticColor";
    case PseudoColor: return "PseudoColor";
    case TrueColor: return "TrueColor";
    case DirectColor: return "DirectColor";
    default: return "unknown";
  }
}

// Tells in words what drawableFormat accepts, so a format added or dropped there has to be changed
// here too.
constexpr const char* kFormats = "only depth 24, 30 or 32 at 32 bits, 16 or 15 at 16 bits, 8 at 8 bits";

// A depth without a pixmap format has 0 bits per pixel, which drawableFormat refuses, so such a
// visual is never picked as usable.
bool usable(const VisualEntry& v) { return v.visualClass == TrueColor && drawableFormat(v.depth, v.bitsPerPixel); }

// Counts the set bits of the joined masks: 0xFF0000, 0xFF00 and 0xFF give 24, and 0xF800, 0x7E0
// and 0x1F give 16. A depth of 32 adds nothing by itself.
int colourBits(const VisualEntry& v) { return std::popcount(v.redMask | v.greenMask | v.blueMask); }

// True when `a` is the better of two usable visuals.
bool better(const VisualEntry& a, const VisualEntry& b) {
  if (colourBits(a) != colourBits(b)) return colourBits(a) > colourBits(b);
  // Strictly less, so two equal visuals are neither better than the other and chooseVisual keeps
  // the one it met first.
  return a.depth < b.depth;
}

// The default screen's visuals from the connection's set-up data, each with
// its depth's bits per pixel; `defaultId` is set to the default visual's id.
std::vector<VisualEntry> listVisuals(Display* dpy, std::uint32_t& defaultId) {
  const xcb_setup_t* setup = xcb_get_setup(XGetXCBConnection(dpy));
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int n = DefaultScreen(dpy); n > 0 && screens.rem > 0; --n) xcb_screen_next(&screens);
  std::vector<VisualEntry> out;
  defaultId = 0;
  // With no such screen the list is empty and the id 0; chooseVisual then finds no default and
  // calls it "unknown".
  if (screens.rem <= 0) return out;
  defaultId = screens.data->root_visual;
  const xcb_format_t* formats = xcb_setup_pixmap_formats(setup);
  const int formatCount = xcb_setup_pixmap_formats_length(setup);
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screens.data); d.rem > 0; xcb_depth_next(&d)) {
    int bitsPerPixel = 0;
    for (int i = 0; i < formatCount; ++i)
      if (formats[i].depth == d.data->depth) bitsPerPixel = formats[i].bits_per_pixel;
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v))
      out.push_back({v.data->visual_id, v.data->_class, d.data->depth, bitsPerPixel, v.data->red_mask,
                     v.data->green_mask, v.data->blue_mask});
  }
  return out;
}

// Xlib's record of the visual numbered `id` on the default screen.
Visual* xlibVisual(Display* dpy, VisualID id) {
  // The records belong to the Display: the pointer returned is not to be freed and ends with the
  // connection.
  const Screen* screen = DefaultScreenOfDisplay(dpy);
  for (int d = 0; d < screen->ndepths; ++d)
    for (int v = 0; v < screen->depths[d].nvisuals; ++v)
      if (screen->depths[d].visuals[v].visualid == id) return &screen->depths[d].visuals[v];
  return nullptr;
}

WindowVisual choose(Display* dpy) {
  const int n = DefaultScreen(dpy);
  WindowVisual out;
  std::uint32_t defaultId = 0;
  const std::vector<VisualEntry> visuals = listVisuals(dpy, defaultId);
  const VisualEntry* chosen = chooseVisual(visuals, defaultId, out.reason);
  Visual* visual = chosen ? xlibVisual(dpy, chosen->id) : nullptr;
  // Reached when nothing was chosen, or when Xlib has no record of the chosen id. `usable` stays
  // false and bitsPerPixel stays 0.
  if (!visual) {
    if (chosen) out.reason = "the screen's visual " + std::to_string(chosen->id) + " is unknown to Xlib";
    visual = DefaultVisual(dpy, n);
    out.visual = visual;
    out.id = XVisualIDFromVisual(visual);
    out.depth = DefaultDepth(dpy, n);
    out.colormap = DefaultColormap(dpy, n);
    out.redMask = visual->red_mask;
    out.greenMask = visual->green_mask;
    out.blueMask = visual->blue_mask;
    return out;
  }
  out.usable = true;
  out.visual = visual;
  out.id = chosen->id;
  out.depth = chosen->depth;
  out.bitsPerPixel = chosen->bitsPerPixel;
  out.redMask = chosen->redMask;
  out.greenMask = chosen->greenMask;
  out.blueMask = chosen->blueMask;
  out.isDefault = chosen->id == defaultId;
  // Another visual's windows need a colormap of that visual: one, made now
  // (no reply to wait for), freed by the server when the connection goes.
  out.colormap = out.isDefault ? DefaultColormap(dpy, n) : XCreateColormap(dpy, RootWindow(dpy, n), visual, AllocNone);
  return out;
}

}  // namespace

bool drawableFormat(int depth, int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 32: return depth == 24 || depth == 30 || depth == 32;
    case 16: return depth == 15 || depth == 16;
    case 8: return depth == 8;
    default: return false;
  }
}

// One pass finds the default, the best usable visual and whether any TrueColor exists. The result
// points into `visuals`, so it lasts only as long as that vector is left alone. `reason` is
// written only on the way to nullptr.
const VisualEntry* chooseVisual(const std::vector<VisualEntry>& visuals, std::uint32_t defaultId,
                                std::string& reason) {
  const VisualEntry* byDefault = nullptr;
  const VisualEntry* best = nullptr;
  bool anyTrueColor = false;
  for (const VisualEntry& v : visuals) {
    if (v.id == defaultId) byDefault = &v;
    anyTrueColor = anyTrueColor || v.visualClass == TrueColor;
    if (usable(v) && (!best || better(v, *best))) best = &v;
  }
  // A usable default wins even over a visual with more colour bits: a default of depth 24 is kept
  // though one of depth 30 is listed.
  if (byDefault && usable(*byDefault)) return byDefault;
  if (best) return best;
  // The default has the right class but the wrong format, as depth 24 at 24 bits per pixel would
  // be, and no other visual is usable.
  if (byDefault && byDefault->visualClass == TrueColor) {
    reason = "a TrueColor screen of depth " + std::to_string(byDefault->depth) + " at " +
             std::to_string(byDefault->bitsPerPixel) + " bits per pixel is not supported; " + kFormats;
    return nullptr;
  }
  reason = "the screen's default visual is ";
  reason += byDefault ? std::string(className(byDefault->visualClass)) + " of depth " + std::to_string(byDefault->depth)
                      : std::string("unknown");
  if (anyTrueColor) reason += std::string(" and no TrueColor visual it offers is of a supported format; ") + kFormats;
  else reason += " and it offers no TrueColor visual; only TrueColor is supported";
  return nullptr;
}

const WindowVisual& windowVisual() {
  // Starts at generation 0, which no open connection has, so the first call with a connection
  // makes the choice.
  static struct {
    unsigned long generation = 0;
    WindowVisual visual;
  } kept;
  Display* dpy = display();
  if (dpy && kept.generation != generation()) {
    // The whole record is replaced when the generation changes, so a reference from an earlier
    // call then shows the new connection's values. The generation is stored after the choice: if
    // choosing throws, the next call tries again.
    kept.visual = choose(dpy);
    kept.generation = generation();
  }
  return kept.visual;
}

}  // namespace x11
