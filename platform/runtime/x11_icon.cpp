// The icon properties of a top-level window. WM_HINTS carries the icon as
// ICCCM has it: a bitmap (depth 1) that the window manager shows in its own
// two icon colours, 1 for the foreground, with a mask of the same size for
// its shape; the bitmap is the image's dark pixels, the mask its opaque ones.
// Both are made and drawn point by point through XCB, so nothing here waits
// for the server.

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
  std::vector<std::uint32_t> data;
  for (const IconImage& icon : icons) {
    if (!usable(icon)) continue;
    data.push_back(static_cast<std::uint32_t>(icon.width));
    data.push_back(static_cast<std::uint32_t>(icon.height));
    data.insert(data.end(), icon.pixels, icon.pixels + std::ptrdiff_t(icon.width) * icon.height);
  }
  if (data.empty()) return;
  changeProperty(dpy, window, x11::atom("_NET_WM_ICON"), XA_CARDINAL, 32, data.data(), data.size());
}

// Dark enough to be drawn in the foreground of a window manager's icon: a
// luma (ITU-R BT.601) below half.
bool dark(std::uint32_t argb) {
  const unsigned r = argb >> 16 & 0xFF, g = argb >> 8 & 0xFF, b = argb & 0xFF;
  return 299 * r + 587 * g + 114 * b < 128 * 1000;
}

// The points of `image` where `keep` holds.
std::vector<xcb_point_t> pointsWhere(const IconImage& image, bool (*keep)(std::uint32_t)) {
  std::vector<xcb_point_t> out;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if (keep(image.pixels[y * image.width + x]))
        out.push_back({static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)});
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

// Draws the points with `gc`, as many a request as the request length
// allows (a 256×256 icon may hold more than one request's worth).
void drawPoints(xcb_connection_t* c, xcb_drawable_t d, xcb_gcontext_t gc, const std::vector<xcb_point_t>& points) {
  const std::size_t most = xcb_get_maximum_request_length(c) - 3;  // in 4-byte units, less the header
  for (std::size_t at = 0; at < points.size(); at += most) {
    const std::size_t n = std::min(most, points.size() - at);
    xcb_poly_point(c, XCB_COORD_MODE_ORIGIN, d, gc, static_cast<std::uint32_t>(n), points.data() + at);
  }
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
  xcb_connection_t* c = XGetXCBConnection(dpy_);
  pixmap_ = createBitmap(dpy_, window, w, h);
  mask_ = createBitmap(dpy_, window, w, h);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const std::uint32_t clear = 0, ink = 1;
  xcb_create_gc(c, gc, static_cast<xcb_drawable_t>(pixmap_), XCB_GC_FOREGROUND, &clear);
  const xcb_rectangle_t whole{0, 0, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
  for (Pixmap p : {pixmap_, mask_}) xcb_poly_fill_rectangle(c, static_cast<xcb_drawable_t>(p), gc, 1, &whole);
  xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &ink);
  drawPoints(c, static_cast<xcb_drawable_t>(pixmap_), gc,
             pointsWhere(image, [](std::uint32_t argb) { return opaque(argb) && dark(argb); }));
  drawPoints(c, static_cast<xcb_drawable_t>(mask_), gc, pointsWhere(image, opaque));
  xcb_free_gc(c, gc);

  XWMHints wm = citizenHints();
  wm.flags |= IconPixmapHint | IconMaskHint;
  wm.icon_pixmap = pixmap_;
  wm.icon_mask = mask_;
  setWmHints(dpy_, window, wm);
}

WindowIcon::~WindowIcon() {
  xcb_connection_t* c = XGetXCBConnection(dpy_);
  if (pixmap_) xcb_free_pixmap(c, static_cast<xcb_pixmap_t>(pixmap_));
  if (mask_) xcb_free_pixmap(c, static_cast<xcb_pixmap_t>(mask_));
}

}  // namespace rt::x11detail
