#pragma once
// The process's one X connection, shared by the run time and the drawing
// layer so that their requests are ordered on one stream: a resize done in an
// event handler is what the next GetWindowRect sees.
//
// Errors: Xlib reports protocol errors asynchronously to one process-wide
// handler, which this module installs when it opens the connection. An
// ErrorTrap marks the request serial where a region of calls starts; the
// handler hands each error to the innermost trap whose region holds the
// failed request, which keeps the first, and sync() returns it after XSync.
// So the run time's errors and the drawing layer's cannot be mistaken for
// each other or lost. Errors outside any trap are written to stderr and
// otherwise ignored.

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct xcb_connection_t;
struct xcb_extension_t;

namespace x11 {

// The open connection, opening it on first use from $DISPLAY. Returns
// nullptr when it cannot be opened; openError() then says why, naming the
// display it tried.
Display* display();
const std::string& openError();

// The open connection, or nullptr when none is open; never opens one.
Display* current();

// A number naming the open connection, different for every connection the
// process opens, or 0 when none is open; never opens one. Objects that hold
// server resources keep the generation they made them on, and use or free
// them only while it is still the current one: a Display reopened after a
// close may lie at the old one's address, and its ids may repeat the old
// ones, so neither tells the connections apart.
unsigned long generation();

// Closes the connection (at the end of the program; later display() calls
// open a new one).
void close();

// Keeps what Xlib knows of the screen current: the connection follows
// RandR's screen changes (a monitor added, a nested or remote screen
// resized), and the event loop hands every event here first. Returns true
// when the event was one of those and is dealt with; DisplayWidth and
// DisplayHeight then give the screen's new size, with no round trip.
bool noteEvent(XEvent& ev);

// Deals with the screen changes that have arrived but wait in the queue
// behind other events, without waiting for the server: a screen that grows
// reports the exposures it causes before the change itself, and the
// repaint they start must already see the new size. Screen changes are
// the connection's own events, so taking them out of turn takes nothing
// from the event loop.
void takeScreenChanges();

// Windows of the run time's that cannot show anything yet: it marks each
// of its windows hidden from its creation until the window and its form are
// mapped, and again when it unmaps one. The drawing layer sends nothing to a
// hidden window, whose drawing the server would throw away. A window never
// marked (another client's, say) counts as shown.
void setHidden(Window window, bool hidden);
bool hidden(Window window);

// RandR as XCB knows it (XCB keeps its own record of the extensions, apart
// from Xlib's), for requests sent through XCB; its data is fetched with the
// connection's start-up.
xcb_extension_t& randrForXcb();

// Sends a RandR request laid out as its protocol says (XCB fills in the
// first four bytes: the opcodes and the length) and returns its number. A
// request with a reply is checked: its error comes with it.
unsigned sendRandr(xcb_connection_t* c, std::uint8_t opcode, void* request, std::size_t size, bool reply);

// Takes in every event that has arrived on the connection; never waits.
void takeArrived(Display* dpy);

// Interned atom, cached per connection.
Atom atom(const char* name);

// Collects the X errors of the requests made while it lives.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to process every request so far (XSync, skipped
  // when the last request's reply has come in already) and returns
  // the error code of the first failed request made since construction, or 0
  // (Success). Clears it, so the trap can be reused for the next step.
  int sync();
  // Human-readable text of the last error returned, e.g. "BadWindow
  // (invalid Window parameter) in X_GetGeometry".
  const std::string& text() const { return text_; }

 private:
  Display* dpy_;
  unsigned long first_;
  ErrorTrap* outer_;
  int code_ = 0;
  std::string text_;
  friend int onError(Display*, XErrorEvent*);
};

// Called when the connection to the server is lost (the server died or the
// network went away). The default writes one line to stderr and ends the
// process with status 1; the run time replaces it to end cleanly.
using LostHandler = void (*)();
void setLostHandler(LostHandler handler);

}  // namespace x11
