#pragma once
// The process's one X connection, shared by the run time and the drawing
// layer so that their requests are ordered on one stream: a resize done in an
// event handler is what the next GetWindowRect sees.
//
// Xlib opens it (Xft in the message box needs a Display), and XCB owns its
// event queue from then on: every event and every error of an XCB request
// made without a check is read through XCB, by the event queue of events.h,
// never by Xlib.
//
// Errors: an ErrorTrap marks the request number where a region of calls
// starts. An error of a request in its region goes to the innermost trap
// whose region holds it, which keeps the first, and sync() returns it after
// waiting for the server. Errors reach the traps two ways: those of Xlib's
// requests through the process-wide handler installed here, which Xlib calls
// while it waits for the server; those of XCB's unchecked requests as the
// event queue takes them from XCB. So the run time's errors and the drawing
// layer's cannot be mistaken for each other or lost. Errors outside any trap
// are written to stderr and otherwise ignored.

#include <X11/Xlib.h>

#include <cstdint>
#include <string>

struct xcb_connection_t;

namespace x11 {

// The open connection, opening it on first use from $DISPLAY. Returns
// nullptr when it cannot be opened; openError() then says why, naming the
// display it tried.
Display* display();
const std::string& openError();

// The open connection, or nullptr when none is open; never opens one.
Display* current();
// The same connection as XCB sees it; nullptr when none is open.
xcb_connection_t* xcb();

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

// The default screen's size in pixels as it stands: the connection follows
// RandR's screen changes (a monitor added, a nested or remote screen
// resized) as the event queue reads them, before the events behind them
// are handed out. No round trip.
struct ScreenSize {
  int width = 0, height = 0;
};
ScreenSize screenSize();

// The text of an X error on the open connection, as the traps give it:
// "BadWindow (invalid Window parameter) in X_GetGeometry". For the errors
// that XCB hands back with a reply, which reach no trap.
std::string errorText(int code, int majorCode);

// Interned atom, cached per connection.
Atom atom(const char* name);

// Collects the X errors of the requests made while it lives.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Waits for the server to process every request so far (a round trip,
  // skipped when the last request's reply has come in already) and returns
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
  friend bool trapError(Display*, unsigned long, int, int);
};

// Called when the connection to the server is lost (the server died or the
// network went away). The default writes one line to stderr and ends the
// process with status 1; the run time replaces it to end cleanly.
using LostHandler = void (*)();
void setLostHandler(LostHandler handler);

namespace detail {
// For the event queue: hands an error read through XCB (full request
// number, codes) to its trap, or writes it to stderr.
void routeError(unsigned long serial, int code, int majorCode);
// A reply or event for request `serial` (or a later one) has been read:
// the server has processed every request up to it.
void processed(unsigned long serial);
// The connection is gone: the lost handler, then the end of the process.
[[noreturn]] void lost();
// A screen change read: the default screen's size from now on.
void setScreenSize(int width, int height);
// The size a RandR screen change reports, as the screen stands: its
// width and height are the screen's before its rotation, which a quarter
// turn either way swaps.
ScreenSize turnedSize(unsigned rotation, int width, int height);
}  // namespace detail

}  // namespace x11
