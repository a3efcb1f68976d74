// The icon properties of a top-level window. The pixmaps are drawn point by
// point, one request per colour (the icons have few), through the default
// colormap, so they look the same on any visual. Nothing here waits for the
// server on a screen of 8 bits a channel: the colours are worked out, the
// mask is made through XCB (Xlib's XCreatePixmap would have a one-bit pixmap
// looked at as a possible cursor, setting up XRender to do so) and the
// window's other hints are known.

#include "platform/runtime/x11_icon.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "platform/runtime/x11_desktop.h"
#include "platform/x11/connection.h"

namespace rt::x11detail {
namespace {

bool usable(const IconImage& image) { return image.width > 0 && image.height > 0 && image.pixels; }

// An icon pixel counts as shown where it is at least half opaque.
bool opaque(std::uint32_t argb) { return (argb >> 24) >= 0x80; }

// _NET_WM_ICON: each image as width, height, then ARGB pixels, one long each.
void setNetIcon(Display* dpy, Window window, const std::vector<IconImage>& icons) {
  std::vector<long> data;
  for (const IconImage& icon : icons) {
    if (!usable(icon)) continue;
    data.push_back(icon.width);
    data.push_back(icon.height);
    for (int i = 0; i < icon.width * icon.height; ++i) data.push_back(static_cast<long>(icon.pixels[i]));
  }
  if (data.empty()) return;
  XChangeProperty(dpy, window, x11::atom("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
}

// The opaque points of `image`, by colour (0x00RRGGBB).
std::map<std::uint32_t, std::vector<XPoint>> pointsByColour(const IconImage& image) {
  std::map<std::uint32_t, std::vector<XPoint>> out;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t argb = image.pixels[y * image.width + x];
      if (opaque(argb)) out[argb & 0xFFFFFF].push_back({static_cast<short>(x), static_cast<short>(y)});
    }
  return out;
}

// A one-bit pixmap.
Pixmap createMask(Display* dpy, Window window, unsigned width, unsigned height) {
  xcb_connection_t* c = XGetXCBConnection(dpy);
  const xcb_pixmap_t id = xcb_generate_id(c);
  xcb_create_pixmap(c, 1, id, static_cast<xcb_drawable_t>(window), static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height));
  return id;
}

void drawPoints(Display* dpy, Drawable d, GC gc, std::vector<XPoint>& points) {
  XDrawPoints(dpy, d, gc, points.data(), static_cast<int>(points.size()), CoordModeOrigin);
}

}  // namespace

WindowIcon::WindowIcon(Display* dpy, Window window, const std::vector<IconImage>& icons) : dpy_(dpy) {
  setNetIcon(dpy, window, icons);
  auto area = [](const IconImage& i) { return usable(i) ? i.width * i.height : -1; };
  auto largest = std::max_element(icons.begin(), icons.end(),
                                  [&](const IconImage& a, const IconImage& b) { return area(a) < area(b); });
  if (largest != icons.end() && usable(*largest)) setPixmaps(window, *largest);
}

void WindowIcon::setPixmaps(Window window, const IconImage& image) {
  const int screen = DefaultScreen(dpy_);
  const auto w = static_cast<unsigned>(image.width), h = static_cast<unsigned>(image.height);
  pixmap_ = XCreatePixmap(dpy_, window, w, h, static_cast<unsigned>(DefaultDepth(dpy_, screen)));
  mask_ = createMask(dpy_, window, w, h);
  GC gc = XCreateGC(dpy_, pixmap_, 0, nullptr);
  GC maskGc = XCreateGC(dpy_, mask_, 0, nullptr);
  XSetForeground(dpy_, gc, BlackPixel(dpy_, screen));
  XFillRectangle(dpy_, pixmap_, gc, 0, 0, w, h);
  XSetForeground(dpy_, maskGc, 0);
  XFillRectangle(dpy_, mask_, maskGc, 0, 0, w, h);
  XSetForeground(dpy_, maskGc, 1);
  for (auto& [rgb, points] : pointsByColour(image)) {
    const Rgb colour{static_cast<unsigned char>(rgb >> 16), static_cast<unsigned char>(rgb >> 8),
                     static_cast<unsigned char>(rgb)};
    XSetForeground(dpy_, gc, defaultPixel(dpy_, colour, pixels_).value_or(BlackPixel(dpy_, screen)));
    drawPoints(dpy_, pixmap_, gc, points);
    drawPoints(dpy_, mask_, maskGc, points);
  }
  XFreeGC(dpy_, maskGc);
  XFreeGC(dpy_, gc);

  XWMHints wm = citizenHints();
  wm.flags |= IconPixmapHint | IconMaskHint;
  wm.icon_pixmap = pixmap_;
  wm.icon_mask = mask_;
  XSetWMHints(dpy_, window, &wm);
}

WindowIcon::~WindowIcon() {
  if (pixmap_) XFreePixmap(dpy_, pixmap_);
  if (mask_) XFreePixmap(dpy_, mask_);
  if (!pixels_.empty())
    XFreeColors(dpy_, DefaultColormap(dpy_, DefaultScreen(dpy_)), pixels_.data(), static_cast<int>(pixels_.size()), 0);
}

}  // namespace rt::x11detail
