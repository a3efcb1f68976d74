// The connection's event queue, over XCB's.

#include "platform/x11/events.h"

#include <X11/Xlib.h>
#include <xcb/randr.h>

#include <cstdint>
#include <deque>

#include "platform/x11/connection.h"
#include "platform/x11/windows.h"

namespace x11::events {
namespace {

struct Queue {
  std::deque<Event> events;
  int screenChange = -1;    // RandR's screen change code; -1 without RandR
  unsigned long last = 0;   // the latest request number read, 64 bits wide
};

Queue& queue() {
  static Queue q;
  return q;
}

// XCB gives the low 32 bits of a request's number; the connection counts
// in 64. The number read is the one nearest the last one read.
unsigned long widen(Queue& q, std::uint32_t serial) {
  unsigned long wide = (q.last & ~0xFFFFFFFFul) | serial;
  if (wide + 0x80000000ul < q.last) wide += 0x100000000ul;
  else if (wide > q.last + 0x80000000ul && wide >= 0x100000000ul) wide -= 0x100000000ul;
  if (wide > q.last) q.last = wide;
  return wide;
}

void takeScreenChange(const xcb_randr_screen_change_notify_event_t& change) {
  Display* dpy = x11::current();
  if (!dpy || change.root != DefaultRootWindow(dpy)) return;
  const ScreenSize size = x11::detail::turnedSize(change.rotation, change.width, change.height);
  x11::detail::setScreenSize(size.width, size.height);
}

// One thing read from the connection: an error goes to its trap, a screen
// change to the screen's size, and an event into its window's record, then
// into the queue.
void accept(Queue& q, xcb_generic_event_t* raw) {
  Event e(raw);
  const unsigned long serial = widen(q, e->full_sequence);
  x11::detail::processed(serial);
  if (e->response_type == 0) {
    const auto& error = reinterpret_cast<const xcb_generic_error_t&>(*e);
    x11::detail::routeError(serial, error.error_code, error.major_code);
    return;
  }
  if (type(*e) == q.screenChange) {
    // Only the server's own: another client's would set the screen to any
    // size it likes.
    if (!sent(*e)) takeScreenChange(reinterpret_cast<const xcb_randr_screen_change_notify_event_t&>(*e));
    return;
  }
  x11::windows::note(*e, serial);
  q.events.push_back(std::move(e));
}

void takeFromXcb(Queue& q, xcb_connection_t* c) {
  while (xcb_generic_event_t* raw = xcb_poll_for_queued_event(c)) accept(q, raw);
}

Event takeMatching(Queue& q, const Match& match) {
  for (auto it = q.events.begin(); it != q.events.end(); ++it) {
    if (!match(**it)) continue;
    Event e = std::move(*it);
    q.events.erase(it);
    return e;
  }
  return nullptr;
}

// Sends what Xlib and XCB hold back: a wait for events must not hold up
// the requests that would cause them.
void flushAll() {
  if (Display* dpy = x11::current()) XFlush(dpy);
}

void checkConnection(xcb_connection_t* c) {
  if (xcb_connection_has_error(c)) x11::detail::lost();
}

}  // namespace

xcb_window_t window(const xcb_generic_event_t& e) {
  switch (type(e)) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY:
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY: return reinterpret_cast<const xcb_key_press_event_t&>(e).event;
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: return reinterpret_cast<const xcb_focus_in_event_t&>(e).event;
    case XCB_EXPOSE: return reinterpret_cast<const xcb_expose_event_t&>(e).window;
    case XCB_VISIBILITY_NOTIFY: return reinterpret_cast<const xcb_visibility_notify_event_t&>(e).window;
    case XCB_DESTROY_NOTIFY: return reinterpret_cast<const xcb_destroy_notify_event_t&>(e).event;
    case XCB_UNMAP_NOTIFY: return reinterpret_cast<const xcb_unmap_notify_event_t&>(e).event;
    case XCB_MAP_NOTIFY: return reinterpret_cast<const xcb_map_notify_event_t&>(e).event;
    case XCB_REPARENT_NOTIFY: return reinterpret_cast<const xcb_reparent_notify_event_t&>(e).event;
    case XCB_CONFIGURE_NOTIFY: return reinterpret_cast<const xcb_configure_notify_event_t&>(e).event;
    case XCB_GRAVITY_NOTIFY: return reinterpret_cast<const xcb_gravity_notify_event_t&>(e).event;
    case XCB_PROPERTY_NOTIFY: return reinterpret_cast<const xcb_property_notify_event_t&>(e).window;
    case XCB_CLIENT_MESSAGE: return reinterpret_cast<const xcb_client_message_event_t&>(e).window;
    default: return XCB_NONE;
  }
}

void takeQueued() {
  if (xcb_connection_t* c = x11::xcb()) takeFromXcb(queue(), c);
}

void readArrived() {
  xcb_connection_t* c = x11::xcb();
  if (!c) return;
  Queue& q = queue();
  // xcb_poll_for_event reads the socket once when XCB holds no event.
  if (xcb_generic_event_t* raw = xcb_poll_for_event(c)) accept(q, raw);
  takeFromXcb(q, c);
  checkConnection(c);
}

Event next() {
  return waitFor([](const xcb_generic_event_t&) { return true; });
}

Event take(const Match& match) {
  Queue& q = queue();
  if (xcb_connection_t* c = x11::xcb()) takeFromXcb(q, c);
  return takeMatching(q, match);
}

Event waitFor(const Match& match) {
  xcb_connection_t* c = x11::xcb();
  Queue& q = queue();
  for (;;) {
    takeFromXcb(q, c);
    if (Event e = takeMatching(q, match)) return e;
    flushAll();
    // Blocks until XCB has read an event (an error counts as one).
    xcb_generic_event_t* raw = xcb_wait_for_event(c);
    if (!raw) x11::detail::lost();
    accept(q, raw);
  }
}

void setScreenChangeType(int code) { queue().screenChange = code; }

void forget() {
  Queue& q = queue();
  q.events.clear();
  q.screenChange = -1;
  q.last = 0;
  x11::windows::forget();
}

}  // namespace x11::events
