// The primary monitor (RandR 1.5's monitors) and its work area (EWMH).

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <xcb/randr.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/runtime/x11_desktop.h"
#include "platform/x11/connection.h"

namespace rt::x11detail {

// Finds the rectangle of the primary monitor and the part of it that panels leave free. The query
// is split in two: construction sends the RandR requests and keeps their sequence numbers, and
// collect() later takes the replies, while drop() gives them up unread. A sequence number of 0
// means that no reply is owed. workArea() then clips the window manager's work area to the monitor
// it is given.
MonitorQuery::MonitorQuery(Display* dpy) : dpy_(dpy) {
  xcb_connection_t* c = XGetXCBConnection(dpy);
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (!ext || !ext->present) return;
  version_ = xcb_randr_query_version(c, 1, 5).sequence;
  // An error when the server's RandR is older than 1.5.
  monitors_ = xcb_randr_get_monitors(c, static_cast<xcb_window_t>(DefaultRootWindow(dpy)), 1).sequence;
  XFlush(dpy);
}

void MonitorQuery::drop() {
  if (!dpy_) return;
  xcb_connection_t* c = XGetXCBConnection(dpy_);
  for (unsigned* r : {&version_, &monitors_})
    if (*r) xcb_discard_reply(c, *r);
  version_ = monitors_ = 0;
}

Rect MonitorQuery::collect() {
  if (!dpy_) return {};
  const x11::ScreenSize screen = x11::screenSize();
  const Rect whole{0, 0, screen.width, screen.height};
  // Zero when the server has no RandR, and also once the replies have been collected or dropped.
  if (version_ == 0) return whole;
  xcb_connection_t* c = XGetXCBConnection(dpy_);
  // With nullptr for the error, a failed request just yields a null reply, which free() below
  // accepts.
  xcb_randr_query_version_reply_t* version = xcb_randr_query_version_reply(c, {version_}, nullptr);
  xcb_randr_get_monitors_reply_t* monitors = xcb_randr_get_monitors_reply(c, {monitors_}, nullptr);
  version_ = monitors_ = 0;
  const bool recent =
      version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5));
  Rect r = whole;
  if (recent && monitors) {
    // The iterator keeps to the reply's length, whatever the count says.
    bool first = true;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
      const xcb_randr_monitor_info_t& m = *it.data;
      // The first monitor stands in until a primary one turns up, so a list without a primary
      // yields its first entry.
      if (first || m.primary) r = {m.x, m.y, m.width, m.height};
      first = false;
      if (m.primary) break;
    }
  }
  std::free(version);
  std::free(monitors);
  return r.width > 0 && r.height > 0 ? r : whole;
}

Rect primaryMonitor(Display* dpy) { return MonitorQuery(dpy).collect(); }

Rect workArea(Display* dpy, const Rect& monitor) {
  const Window root = DefaultRootWindow(dpy);
  // Both properties are asked for before either answer is taken, so the two waits overlap.
  unsigned areas = askProperty(dpy, root, "_NET_WORKAREA", XA_CARDINAL);
  unsigned current = askProperty(dpy, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  const std::vector<long> area = takeProperty32(dpy, areas, XA_CARDINAL);
  const std::vector<long> desktop = takeProperty32(dpy, current, XA_CARDINAL);
  // Four items a desktop: x, y, width, height, as unsigned 32-bit numbers
  // from another client, so held to the monitor before any sum.
  std::size_t at = desktop.empty() ? 0 : static_cast<std::uint32_t>(desktop[0]);
  // A desktop number beyond the list falls back to the first desktop: with 8 items, desktop 2
  // becomes 0.
  if (at >= area.size() / 4) at = 0;
  if (area.size() < 4) return monitor;
  auto item = [&](std::size_t i) { return static_cast<long long>(static_cast<std::uint32_t>(area[4 * at + i])); };
  const long long left = std::max<long long>(monitor.x, item(0)), top = std::max<long long>(monitor.y, item(1));
  // Edges are compared, not sizes: on a 1920×1080 monitor at 0,0, an area of 0,30,1920,1050 has
  // its bottom at 1080 and keeps a height of 1050.
  const long long right = std::min<long long>(monitor.x + monitor.width, item(0) + item(2));
  const long long bottom = std::min<long long>(monitor.y + monitor.height, item(1) + item(3));
  if (right <= left || bottom <= top) return monitor;
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
          static_cast<int>(bottom - top)};
}

}  // namespace rt::x11detail
