#pragma once
// The geometry of the process's own windows, kept from the events the
// server sends about them, so that asking where one of them is costs no
// round trip.
//
// The run time registers each window it creates (track), with the place,
// size and parent it created it with, and with StructureNotify selected on
// it, so that every later change is reported. Xlib hands each event read
// from the connection to a hook installed here, in the order of the stream,
// whoever takes the event from the queue later and whatever it looks ahead
// for: so the state is as current as the last read, and an Expose never
// arrives before the configure events that cause it.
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
// DestroyNotify, or untrack when the run time destroys a window, ends a
// window's record. Mapping changes nothing here: an unmapped window has
// its geometry all the same.

#include <X11/Xlib.h>

#include <optional>

namespace x11 {

// A window's drawable area: the root-coordinate place of its top-left
// inside its border, its size, and its border width.
struct Placement {
  int x = 0, y = 0;
  int width = 0, height = 0;
  int border = 0;
};

// Registers a window just created on the current connection as a child of
// `parent` at (x, y) of the parent, width × height, with that border; its
// event mask must hold StructureNotifyMask.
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
// The server's answer for one of our windows whose place was not known:
// the root-coordinate top-left of its inside. Makes the place of its
// top-level window known until the next event that unsettles it.
void learnPlace(Window window, int rootX, int rootY);

}  // namespace x11
