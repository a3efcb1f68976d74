#pragma once
// The connection's event queue. XCB reads the socket (while it waits for an
// event, or for a reply to anyone's request); this queue takes what it has
// read, in the order of the stream, and before handing anything out:
//   - writes each event about one of the process's windows into that
//     window's record (windows.h), so the records are as current as the last
//     read, and an Expose is never handed out before the configure events
//     that caused it are in the record;
//   - follows RandR's screen changes (connection.h's screenSize), which are
//     the connection's own and are not queued;
//   - hands the errors of unchecked XCB requests to their traps.
// Nothing here reads the socket except next(), waitFor() and readArrived():
// asking for a window's record or the screen's size costs no system call.

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace x11::events {

struct Free {
  void operator()(xcb_generic_event_t* e) const noexcept { std::free(e); }
};
using Event = std::unique_ptr<xcb_generic_event_t, Free>;

// The event's code without the bit that marks one sent by a client
// (SendEvent), and that bit.
inline int type(const xcb_generic_event_t& e) { return e.response_type & 0x7F; }
inline bool sent(const xcb_generic_event_t& e) { return (e.response_type & 0x80) != 0; }

// The window an event is reported to: for structure events the window that
// selected them (the window itself for ours), for others the one it is
// about. XCB_NONE for events of no window.
xcb_window_t window(const xcb_generic_event_t& e);

using Match = std::function<bool(const xcb_generic_event_t&)>;

// The first queued event, or else the next to arrive, waiting for it. When
// the connection is lost, the lost handler runs and the process ends.
Event next();
// The first queued event that `match` accepts, taken out of the queue;
// nullptr when none has been read. Reads nothing.
Event take(const Match& match);
// The same, waiting for events as they arrive until one matches. Other
// events stay queued, in order. When the connection is lost, as next().
Event waitFor(const Match& match);
// Takes in what XCB has read already. Reads nothing.
void takeQueued();
// Takes in what the socket has now, without waiting: one read.
void readArrived();

// For the connection: the code of RandR's screen change on this connection
// (none until set), and the end of a connection (its queue dropped).
void setScreenChangeType(int code);
void forget();

}  // namespace x11::events
