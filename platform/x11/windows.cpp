// The records of the process's own windows, from the server's events.

#include "platform/x11/windows.h"

#include <X11/Xlib.h>

#include <map>
#include <vector>

#include "platform/x11/connection.h"
#include "platform/x11/events.h"

namespace x11 {
namespace {

struct Record {
  Window parent = None;
  int x = 0, y = 0;  // the outer top-left in the parent
  int width = 0, height = 0, border = 0;
  // Under a parent not ours (a frame): whether the root place of the inside
  // is known, and where it is.
  bool placeKnown = false;
  int rootX = 0, rootY = 0;
  // The number of our last resize of it (resized): real configure events
  // made before it carry a size it no longer has.
  unsigned long sizeRequest = 0;
  bool hidden = false;
  bool mapped = false;
  Extents frame;
  unsigned long changes = 0;  // events read that may change what it shows
};

struct Records {
  unsigned long generation = 0;  // of the connection the records are of
  Window root = None;
  std::map<Window, Record> windows;
};

Records& records() {
  static Records r;
  return r;
}

// The records of the current connection; nullptr when none is open.
Records* ours() {
  Records& r = records();
  const unsigned long generation = x11::generation();
  if (generation == 0) return nullptr;
  if (r.generation != generation) {
    r.windows.clear();
    r.root = DefaultRootWindow(x11::current());
    r.generation = generation;
  }
  return &r;
}

Record* find(Records& r, Window w) {
  auto it = r.windows.find(w);
  return it == r.windows.end() ? nullptr : &it->second;
}

// The record of one of our windows, with what XCB has read taken in.
Record* upToDate(Window w) {
  events::takeQueued();
  Records* r = ours();
  return r ? find(*r, w) : nullptr;
}

bool isFrame(const Records& r, Window parent) { return parent != r.root && !r.windows.count(parent); }

void noteConfigure(const Records& rs, Record& r, const xcb_configure_notify_event_t& c, bool sent,
                   unsigned long serial) {
  if (sent) {
    // A window manager's report in root coordinates, for the border the
    // window asked for: all we learn of a frame's moves. Where the parent
    // is ours or the root, the real events say exactly where the window is.
    // Its size is not taken: any client may send one.
    if (!isFrame(rs, r.parent)) return;
    r.placeKnown = true;
    r.rootX = c.x + c.border_width;
    r.rootY = c.y + c.border_width;
    return;
  }
  r.x = c.x;
  r.y = c.y;
  if (serial >= r.sizeRequest) {
    r.width = c.width;
    r.height = c.height;
  }
  r.border = c.border_width;
  r.placeKnown = false;  // a resize in a frame: the frame may have moved too, unreported
}

// The root place of the window's inside, when known exactly.
bool origin(const Records& rs, const Record& r, int& x, int& y) {
  if (r.parent == rs.root) {
    x = r.x + r.border;
    y = r.y + r.border;
    return true;
  }
  auto parent = rs.windows.find(r.parent);
  if (parent == rs.windows.end()) {
    x = r.rootX;
    y = r.rootY;
    return r.placeKnown;
  }
  if (!origin(rs, parent->second, x, y)) return false;
  x += r.x + r.border;
  y += r.y + r.border;
  return true;
}

}  // namespace

namespace windows {

void note(const xcb_generic_event_t& e, unsigned long serial) {
  Records* rs = ours();
  if (!rs) return;
  const bool sent = events::sent(e);
  switch (events::type(e)) {
    case XCB_EXPOSE:
    case XCB_VISIBILITY_NOTIFY:
      if (Record* r = find(*rs, events::window(e))) ++r->changes;
      return;
    case XCB_CONFIGURE_NOTIFY: {
      const auto& c = reinterpret_cast<const xcb_configure_notify_event_t&>(e);
      if (Record* r = find(*rs, c.window)) {
        ++r->changes;
        noteConfigure(*rs, *r, c, sent, serial);
      }
      return;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto& p = reinterpret_cast<const xcb_reparent_notify_event_t&>(e);
      if (Record* r = find(*rs, p.window); r && !sent) {
        r->parent = p.parent;
        r->x = p.x;
        r->y = p.y;
        r->placeKnown = false;
      }
      return;
    }
    case XCB_GRAVITY_NOTIFY: {
      const auto& g = reinterpret_cast<const xcb_gravity_notify_event_t&>(e);
      if (Record* r = find(*rs, g.window); r && !sent) {
        r->x = g.x;
        r->y = g.y;
        r->placeKnown = false;
      }
      return;
    }
    case XCB_MAP_NOTIFY: {
      const auto& m = reinterpret_cast<const xcb_map_notify_event_t&>(e);
      if (Record* r = find(*rs, m.window); r && !sent) {
        r->mapped = true;
        ++r->changes;
      }
      return;
    }
    case XCB_UNMAP_NOTIFY: {
      const auto& u = reinterpret_cast<const xcb_unmap_notify_event_t&>(e);
      if (Record* r = find(*rs, u.window); r && !sent) {
        r->mapped = false;
        ++r->changes;
      }
      return;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto& d = reinterpret_cast<const xcb_destroy_notify_event_t&>(e);
      if (!sent) rs->windows.erase(d.window);
      return;
    }
    default: return;
  }
}

void forget() {
  Records& r = records();
  r.windows.clear();
  r.generation = 0;
}

}  // namespace windows

void track(Window window, Window parent, int x, int y, int width, int height, int border) {
  Records* rs = ours();
  if (!rs) return;
  Record r;
  r.parent = parent;
  r.x = x;
  r.y = y;
  r.width = width;
  r.height = height;
  r.border = border;
  rs->windows[window] = r;
}

void untrack(Window window) {
  Records* rs = ours();
  if (!rs || !rs->windows.erase(window)) return;
  // Its tracked children go with it, and theirs.
  std::vector<Window> gone{window};
  while (!gone.empty()) {
    const Window parent = gone.back();
    gone.pop_back();
    std::erase_if(rs->windows, [&](const auto& entry) {
      if (entry.second.parent != parent) return false;
      gone.push_back(entry.first);
      return true;
    });
  }
}

void resized(Window window, int width, int height) {
  Records* rs = ours();
  Record* r = rs ? find(*rs, window) : nullptr;
  if (!r || r->parent == rs->root || isFrame(*rs, r->parent)) return;
  r->width = width;
  r->height = height;
  r->sizeRequest = XNextRequest(x11::current()) - 1;
}

bool tracked(Window window) { return upToDate(window) != nullptr; }

std::optional<Placement> placement(Window window) {
  const Record* r = upToDate(window);
  if (!r) return std::nullopt;
  Placement p{0, 0, r->width, r->height, r->border};
  if (!origin(records(), *r, p.x, p.y)) return std::nullopt;
  return p;
}

std::optional<Size> size(Window window) {
  const Record* r = upToDate(window);
  if (!r) return std::nullopt;
  return Size{r->width, r->height};
}

void learnPlace(Window window, int rootX, int rootY) {
  Records* rs = ours();
  if (!rs) return;
  for (Record* r = find(*rs, window); r != nullptr; r = find(*rs, r->parent)) {
    if (r->parent == rs->root) return;
    if (isFrame(*rs, r->parent)) {
      r->placeKnown = true;
      r->rootX = rootX;
      r->rootY = rootY;
      return;
    }
    // Inside a tracked parent: the parent's inside is this far up and left.
    rootX -= r->x + r->border;
    rootY -= r->y + r->border;
  }
}

void setHidden(Window window, bool hidden) {
  Records* rs = ours();
  if (Record* r = rs ? find(*rs, window) : nullptr) r->hidden = hidden;
}

bool hidden(Window window) {
  const Record* r = upToDate(window);
  return r && r->hidden;
}

bool mapped(Window window) {
  const Record* r = upToDate(window);
  return r && r->mapped;
}

void setFrame(Window window, const Extents& frame) {
  Records* rs = ours();
  if (Record* r = rs ? find(*rs, window) : nullptr) r->frame = frame;
}

std::optional<unsigned long> changes(Window window) {
  const Record* r = upToDate(window);
  if (!r) return std::nullopt;
  // The window's own, and its tracked ancestors': a parent configured may
  // have changed what the child shows too.
  unsigned long count = 0;
  for (Records& rs = records(); r; r = find(rs, r->parent)) count += r->changes;
  return count;
}

Extents frame(Window window) {
  const Record* r = upToDate(window);
  return r ? r->frame : Extents{};
}

}  // namespace x11
