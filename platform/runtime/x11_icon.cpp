// The icon properties of a top-level window. WM_HINTS carries the icon as
// ICCCM has it: a bitmap (depth 1) that the window manager shows in its own
// two icon colours, 1 for the foreground, with a mask of the same size for
// its shape; the bitmap is the image's dark pixels, the mask its opaque ones.
// Both are made through XCB (Xlib's XCreatePixmap would have a one-bit
// pixmap looked at as a possible cursor, setting up XRender to do so) and
// drawn point by point, so nothing here waits for the server.

#include "platform/runtime/x11_icon.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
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

// Dark enough to be drawn in the foreground of a window manager's icon: a
// luma (ITU-R BT.601) below half.
bool dark(std::uint32_t argb) {
  const unsigned r = argb >> 16 & 0xFF, g = argb >> 8 & 0xFF, b = argb & 0xFF;
  return 299 * r + 587 * g + 114 * b < 128 * 1000;
}

// The points of `image` where `keep` holds.
std::vector<XPoint> pointsWhere(const IconImage& image, bool (*keep)(std::uint32_t)) {
  std::vector<XPoint> out;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (keep(image.pixels[y * image.width + x])) out.push_back({static_cast<short>(x), static_cast<short>(y)});
  return out;
}

// A one-bit pixmap.
Pixmap createBitmap(Display* dpy, Window window, unsigned width, unsigned height) {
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
  const auto w = static_cast<unsigned>(image.width), h = static_cast<unsigned>(image.height);
  pixmap_ = createBitmap(dpy_, window, w, h);
  mask_ = createBitmap(dpy_, window, w, h);
  GC gc = XCreateGC(dpy_, pixmap_, 0, nullptr);
  for (Pixmap p : {pixmap_, mask_}) {
    XSetForeground(dpy_, gc, 0);
    XFillRectangle(dpy_, p, gc, 0, 0, w, h);
  }
  XSetForeground(dpy_, gc, 1);
  std::vector<XPoint> ink = pointsWhere(image, [](std::uint32_t argb) { return opaque(argb) && dark(argb); });
  std::vector<XPoint> shape = pointsWhere(image, opaque);
  drawPoints(dpy_, pixmap_, gc, ink);
  drawPoints(dpy_, mask_, gc, shape);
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
}

}  // namespace rt::x11detail
