// The geometry of the process's own windows, from the server's events.

#include "platform/x11/windows.h"

// The standard headers before Xlibint.h, whose min/max macros break them.
#include <iterator>
#include <map>
#include <vector>

#include <X11/Xlibint.h>

#include "platform/x11/connection.h"

namespace x11 {
namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// The events that move, resize, reparent or end a window.
constexpr int kWatched[] = {ConfigureNotify, ReparentNotify, GravityNotify, DestroyNotify};

struct Record {
  Window parent = None;
  int x = 0, y = 0;  // the outer top-left in the parent
  int width = 0, height = 0, border = 0;
  // Under a parent not ours (a frame): whether the root place of the inside
  // is known, and where it is.
  bool placeKnown = false;
  int rootX = 0, rootY = 0;
  // The serial of our last resize of it (resized): real configure events
  // made before it carry a size it no longer has.
  unsigned long sizeRequest = 0;
};

struct Tracker {
  unsigned long generation = 0;  // of the connection the hooks are on; 0: none
  Display* dpy = nullptr;
  Window root = None;
  std::map<Window, Record> windows;
  WireToEvent previous[LASTEvent] = {};
};

Tracker& tracker() {
  static Tracker t;
  return t;
}

bool isFrame(const Tracker& t, Window parent) { return parent != t.root && !t.windows.count(parent); }

// The window an event is about (xany.window is the one it was sent to).
Window subject(const XEvent& ev) {
  switch (ev.type) {
    case ConfigureNotify: return ev.xconfigure.window;
    case ReparentNotify: return ev.xreparent.window;
    case GravityNotify: return ev.xgravity.window;
    case DestroyNotify: return ev.xdestroywindow.window;
    default: return None;
  }
}

void noteConfigure(const Tracker& t, Record& r, const XConfigureEvent& c) {
  if (c.send_event) {
    // A window manager's report in root coordinates, for the border the
    // window asked for: all we learn of a frame's moves. Where the parent
    // is ours or the root, the real events say exactly where the window is.
    if (!isFrame(t, r.parent)) return;
    r.placeKnown = true;
    r.rootX = c.x + c.border_width;
    r.rootY = c.y + c.border_width;
    return;
  }
  r.x = c.x;
  r.y = c.y;
  if (c.serial >= r.sizeRequest) {
    r.width = c.width;
    r.height = c.height;
  }
  r.border = c.border_width;
  r.placeKnown = false;  // a resize in a frame: the frame may have moved too, unreported
}

void note(Tracker& t, const XEvent& ev) {
  auto it = t.windows.find(subject(ev));
  if (it == t.windows.end()) return;
  Record& r = it->second;
  switch (ev.type) {
    case ConfigureNotify:
      noteConfigure(t, r, ev.xconfigure);
      return;
    case ReparentNotify:
      r.parent = ev.xreparent.parent;
      r.x = ev.xreparent.x;
      r.y = ev.xreparent.y;
      r.placeKnown = false;
      return;
    case GravityNotify:
      r.x = ev.xgravity.x;
      r.y = ev.xgravity.y;
      r.placeKnown = false;
      return;
    case DestroyNotify:
      t.windows.erase(it);
      return;
    default:
      return;
  }
}

// Called by Xlib, with the display locked, for each watched event as it is
// read from the connection: the event is converted as before, then noted.
Bool onWire(Display* dpy, XEvent* out, xEvent* wire) {
  Tracker& t = tracker();
  const int type = wire->u.u.type & 0x7F;
  const Bool converted = t.previous[type](dpy, out, wire);
  if (converted && dpy == t.dpy) note(t, *out);
  return converted;
}

// The tracker of the current connection, its hooks installed; nullptr when
// no connection is open.
Tracker* hooked() {
  Tracker& t = tracker();
  const unsigned long generation = x11::generation();
  if (generation == 0) return nullptr;
  if (t.generation == generation) return &t;
  // A new connection: the old one's windows and hooks went with it.
  t.windows.clear();
  t.dpy = x11::current();
  t.root = DefaultRootWindow(t.dpy);
  t.generation = generation;
  for (int type : kWatched) t.previous[type] = XESetWireToEvent(t.dpy, type, onWire);
  return &t;
}

// The current connection's tracker when it has hooks already; nullptr
// when nothing is tracked on it.
Tracker* active() {
  Tracker& t = tracker();
  return t.generation != 0 && t.generation == x11::generation() ? &t : nullptr;
}

// The same, after taking in every event that has arrived.
Tracker* upToDate() {
  Tracker* t = active();
  if (!t) return nullptr;
  x11::takeArrived(t->dpy);
  return t;
}

// The root place of the window's inside, when known exactly.
bool origin(const Tracker& t, const Record& r, int& x, int& y) {
  if (r.parent == t.root) {
    x = r.x + r.border;
    y = r.y + r.border;
    return true;
  }
  auto parent = t.windows.find(r.parent);
  if (parent == t.windows.end()) {
    x = r.rootX;
    y = r.rootY;
    return r.placeKnown;
  }
  if (!origin(t, parent->second, x, y)) return false;
  x += r.x + r.border;
  y += r.y + r.border;
  return true;
}

}  // namespace

void track(Window window, Window parent, int x, int y, int width, int height, int border) {
  Tracker* t = hooked();
  if (!t) return;
  Record r;
  r.parent = parent;
  r.x = x;
  r.y = y;
  r.width = width;
  r.height = height;
  r.border = border;
  t->windows[window] = r;
}

void untrack(Window window) {
  Tracker* t = active();
  if (!t || !t->windows.erase(window)) return;
  // Its tracked children go with it, and theirs.
  std::vector<Window> gone{window};
  while (!gone.empty()) {
    const Window parent = gone.back();
    gone.pop_back();
    std::erase_if(t->windows, [&](const auto& entry) {
      if (entry.second.parent != parent) return false;
      gone.push_back(entry.first);
      return true;
    });
  }
}

void resized(Window window, int width, int height) {
  Tracker* t = active();
  if (!t) return;
  auto it = t->windows.find(window);
  if (it == t->windows.end()) return;
  Record& r = it->second;
  if (r.parent == t->root || isFrame(*t, r.parent)) return;
  r.width = width;
  r.height = height;
  r.sizeRequest = NextRequest(t->dpy) - 1;
}

bool tracked(Window window) {
  Tracker* t = upToDate();
  return t && t->windows.count(window);
}

std::optional<Placement> placement(Window window) {
  Tracker* t = upToDate();
  if (!t) return std::nullopt;
  auto it = t->windows.find(window);
  if (it == t->windows.end()) return std::nullopt;
  const Record& r = it->second;
  Placement p{0, 0, r.width, r.height, r.border};
  if (!origin(*t, r, p.x, p.y)) return std::nullopt;
  return p;
}

void learnPlace(Window window, int rootX, int rootY) {
  Tracker* t = active();
  if (!t) return;
  for (auto it = t->windows.find(window); it != t->windows.end(); it = t->windows.find(it->second.parent)) {
    Record& r = it->second;
    if (r.parent == t->root) return;
    if (isFrame(*t, r.parent)) {
      r.placeKnown = true;
      r.rootX = rootX;
      r.rootY = rootY;
      return;
    }
    // Inside a tracked parent: the parent's inside is this far up and left.
    rootX -= r.x + r.border;
    rootY -= r.y + r.border;
  }
}

}  // namespace x11
