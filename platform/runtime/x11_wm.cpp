// The window manager: whether one runs, the frame it puts around a window,
// and where to put a window to centre it with its frame.

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>

#include <algorithm>
#include <cstdint>

#include "platform/runtime/x11_desktop.h"
#include "platform/x11/connection.h"

namespace rt::x11detail {
namespace {

Window firstWindow(const std::vector<long>& v) { return v.empty() ? None : static_cast<Window>(v[0]); }

// The supporting-WM-check window named by `w`, or None.
Window checkWindow(Display* dpy, Window w) {
  return firstWindow(readProperty32(dpy, w, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW));
}

// _NET_FRAME_EXTENTS's four items (left, right, top, bottom), unsigned
// numbers from another client, each held to the screen's size.
Extents toExtents(const std::vector<long>& v) {
  if (v.size() != 4) return {};
  const x11::ScreenSize screen = x11::screenSize();
  auto side = [](long item, int most) {
    return static_cast<int>(std::min<std::uint32_t>(static_cast<std::uint32_t>(item), std::max(0, most)));
  };
  return {side(v[0], screen.width), side(v[1], screen.width), side(v[2], screen.height), side(v[3], screen.height)};
}

}  // namespace

bool haveWindowManager(Display* dpy) {
  Window root = DefaultRootWindow(dpy);
  Window child = checkWindow(dpy, root);
  return child != None && checkWindow(dpy, child) == child;
}

FrameQuery::FrameQuery(Display* dpy, Window window) : dpy_(dpy), window_(window) {
  // Sent whatever runs: without a window manager no one receives it, and one
  // that does not list the request ignores it.
  xcb_client_message_event_t msg{};
  msg.response_type = XCB_CLIENT_MESSAGE;
  msg.format = 32;
  msg.window = static_cast<xcb_window_t>(window);
  msg.type = static_cast<xcb_atom_t>(x11::atom("_NET_REQUEST_FRAME_EXTENTS"));
  xcb_send_event(XGetXCBConnection(dpy), 0, static_cast<xcb_window_t>(DefaultRootWindow(dpy)),
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&msg));
  check_ = askProperty(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  supported_ = askProperty(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTED", XA_ATOM);
  XFlush(dpy);
}

void FrameQuery::drop() {
  if (!dpy_) return;
  dropProperty(dpy_, check_);
  dropProperty(dpy_, supported_);
}

Extents FrameQuery::collect() {
  if (!dpy_) return {};
  const Window child = firstWindow(takeProperty32(dpy_, check_, XA_WINDOW));
  const std::vector<long> supported = takeProperty32(dpy_, supported_, XA_ATOM);
  if (child == None) return {};
  // Whether the manager still runs, and the frame it has set by now, in
  // one round trip; a manager that has not answered yet is not waited for.
  unsigned self = askProperty(dpy_, child, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  unsigned frame = askProperty(dpy_, window_, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  wm_ = firstWindow(takeProperty32(dpy_, self, XA_WINDOW)) == child;
  const long request = static_cast<long>(x11::atom("_NET_REQUEST_FRAME_EXTENTS"));
  if (!wm_ || std::find(supported.begin(), supported.end(), request) == supported.end()) {
    dropProperty(dpy_, frame);
    return {};
  }
  return toExtents(takeProperty32(dpy_, frame, XA_CARDINAL));
}

Extents requestFrameExtents(Display* dpy, Window window) { return FrameQuery(dpy, window).collect(); }

Extents frameExtents(Display* dpy, Window window) {
  return toExtents(readProperty32(dpy, window, "_NET_FRAME_EXTENTS", XA_CARDINAL));
}

Extents fittingFrame(const Extents& frame, const Rect& monitor, int width, int height) {
  using Wide = long long;
  auto fits = [](int size, int before, int after, int room) {
    return Wide(size) + std::max(0, before) + std::max(0, after) <= room;
  };
  Extents f{std::max(0, frame.left), std::max(0, frame.right), std::max(0, frame.top), std::max(0, frame.bottom)};
  if (!fits(width, f.left, f.right, monitor.width)) f.left = f.right = 0;
  if (!fits(height, f.top, f.bottom, monitor.height)) f.top = f.bottom = 0;
  return f;
}

void centreOn(const Rect& area, const Rect& monitor, int width, int height, const Extents& frame, int& x, int& y) {
  using Wide = long long;
  const Extents f = fittingFrame(frame, monitor, width, height);
  const Wide outerW = Wide(width) + f.left + f.right;
  const Wide outerH = Wide(height) + f.top + f.bottom;
  Wide left = area.x + (Wide(area.width) - outerW) / 2;
  Wide top = area.y + (Wide(area.height) - outerH) / 2;
  // Keep the frame on the monitor where it fits; the top-left wins where not.
  left = std::max<Wide>(monitor.x, std::min<Wide>(left, Wide(monitor.x) + monitor.width - outerW));
  top = std::max<Wide>(monitor.y, std::min<Wide>(top, Wide(monitor.y) + monitor.height - outerH));
  x = static_cast<int>(left);
  y = static_cast<int>(top);
}

}  // namespace rt::x11detail
