#pragma once
// One record for each of the process's own windows: its geometry, whether it
// is mapped, whether the run time holds it hidden, and the frame the window
// manager put around it. The event queue (events.h) writes it from the
// server's events as they are read, in the order of the stream; the run
// time writes it when it creates, resizes, hides or shows a window, and when
// it reads a frame's size; the run time and the drawing layer read it. No
// other copy of these is kept, and asking costs no round trip.
//
// A window's place in root coordinates is known exactly while its parent is
// the root or another tracked window (a real ConfigureNotify gives the place
// in the parent). Under a window manager's frame, whose own moves we are not
// told of, it is known only from the manager's synthetic ConfigureNotify,
// which ICCCM has it send after every move and which gives root
// coordinates; a real ConfigureNotify (a resize, perhaps with a move) or a
// reparent makes it unknown again until the next synthetic one, or until
// the caller asks the server and hands the answer back (learnPlace), as
// ICCCM describes for clients that follow their top-level window's place.
//
// Sizes come only from the server's own events (and our own resizes of our
// child windows): a ConfigureNotify sent by another client (SendEvent) may
// say where a window is, never how big it is. DestroyNotify, or untrack
// when the run time destroys a window, ends a window's record.

#include <X11/X.h>
#include <xcb/xcb.h>

#include <optional>

namespace x11 {

// A window's drawable area: the root-coordinate place of its top-left
// inside its border, its size, and its border width.
struct Placement {
  int x = 0, y = 0;
  int width = 0, height = 0;
  int border = 0;
};

struct Size {
  int width = 0, height = 0;
};

// The frame a window manager puts around a top-level window, each side
// held to 0..the screen's size when it is read.
struct Extents {
  int left = 0, right = 0, top = 0, bottom = 0;
  bool any() const { return left || right || top || bottom; }
};

// Registers a window just created on the current connection as a child of
// `parent` at (x, y) of the parent, width × height, with that border; its
// event mask must hold StructureNotifyMask. It counts as shown until
// setHidden says otherwise.
void track(Window window, Window parent, int x, int y, int width, int height, int border);
// The window and its tracked descendants are being destroyed by us.
void untrack(Window window);
// We have just asked the server (the request before this call) to give one
// of our windows this size. A window whose parent is ours has it from that
// request on: the server carries out a child's resize as asked, in request
// order, so what is drawn after it is clipped to the new size. Its size is
// the new one at once, and a configure event made before that request
// does not bring the old one back. A top-level window's size stays the
// server's to tell: a window manager may answer otherwise.
void resized(Window window, int width, int height);

// True when the window is one of ours and not destroyed as far as the
// events read so far tell.
bool tracked(Window window);
// Where one of our windows is and how big, when that is known exactly;
// nullopt for a window not ours, destroyed, or whose place in root
// coordinates is not known now (then ask the server).
std::optional<Placement> placement(Window window);
// One of our windows' size as the server has it; nullopt when not ours.
std::optional<Size> size(Window window);
// The server's answer for one of our windows whose place was not known:
// the root-coordinate top-left of its inside. Makes the place of its
// top-level window known until the next event that unsettles it.
void learnPlace(Window window, int rootX, int rootY);

// Windows of the run time's that cannot show anything yet: the run time
// marks each hidden from its creation until it maps it and its form, and
// again when it unmaps one. The drawing layer sends nothing to a hidden window, whose
// drawing the server would throw away. A window not tracked counts as shown.
void setHidden(Window window, bool hidden);
bool hidden(Window window);
// Whether the server has reported the window mapped (MapNotify) and not
// unmapped since.
bool mapped(Window window);

// A count of the events read so far that may have changed what one of our
// windows shows: its own and its tracked ancestors' exposures, configure
// events (sent or not), maps, unmaps and visibility changes. Equal counts
// mean none came between. nullopt for a window not ours.
std::optional<unsigned long> changes(Window window);

// The frame around one of our top-level windows as last read.
void setFrame(Window window, const Extents& frame);
Extents frame(Window window);

namespace windows {
// For the event queue: an event read, made after request `serial`, noted
// in its window's record.
void note(const xcb_generic_event_t& e, unsigned long serial);
// The connection has gone, and every record with it.
void forget();
}  // namespace windows

}  // namespace x11
