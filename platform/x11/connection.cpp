// The shared X connection, its error handler and the error trap.

#include "platform/x11/connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "platform/x11/events.h"

namespace x11 {
namespace {

// One connection per process, like the Win32 session the program expects.
struct State {
  Display* dpy = nullptr;
  xcb_connection_t* c = nullptr;
  unsigned long generation = 0;  // of dpy; 0 while none is open
  unsigned long opened = 0;      // connections opened so far
  unsigned long processed = 0;   // the last request known to be processed, by XCB's reads
  ScreenSize screen;
  std::string error;
  std::map<std::string, Atom> atoms;
  ErrorTrap* innermost = nullptr;
  LostHandler lost = nullptr;
};

State& state() {
  static State s;
  return s;
}

// The atoms the program is known to need, asked for together when the
// connection opens instead of one round trip each at first use. A name
// missing here still works through atom(), only slower.
constexpr const char* kKnownAtoms[] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "UTF8_STRING", "COMPOUND_TEXT", "_NET_WM_NAME", "_NET_WM_ICON_NAME",
    "_NET_WM_ICON", "_NET_WM_PID", "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_STATE", "_NET_WM_STATE_MODAL", "_NET_FRAME_EXTENTS", "_NET_REQUEST_FRAME_EXTENTS",
    "_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK", "WM_LOCALE_NAME",
};
constexpr int kKnownAtomCount = static_cast<int>(std::size(kKnownAtoms));

using AtomCookies = std::array<xcb_intern_atom_cookie_t, kKnownAtomCount>;

// Sends the known atoms' requests, without waiting for the answers.
AtomCookies askKnownAtoms(xcb_connection_t* c) {
  AtomCookies cookies;
  for (int i = 0; i < kKnownAtomCount; ++i)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kKnownAtoms[i])), kKnownAtoms[i]);
  return cookies;
}

void takeKnownAtoms(State& s, const AtomCookies& cookies) {
  for (int i = 0; i < kKnownAtomCount; ++i) {
    if (xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(s.c, cookies[i], nullptr)) {
      // The reply is freed before the map may throw, so that running out
      // of memory here leaks nothing.
      const xcb_atom_t atom = r->atom;
      std::free(r);
      s.atoms.emplace(kKnownAtoms[i], atom);
    }
  }
}

// Asks for RandR's screen changes on the default root, so that the screen
// size the connection keeps follows the screen.
void followScreen(State& s) {
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(s.c, &xcb_randr_id);
  if (!randr || !randr->present) return;
  events::setScreenChangeType(randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY);
  xcb_randr_select_input(s.c, static_cast<xcb_window_t>(DefaultRootWindow(s.dpy)),
                         XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
}

// What every start-up asks the server, in one round trip: the atoms and
// the extensions, each question sent before the first answer is awaited.
// MIT-SHM's record is fetched for the drawing layer, RandR's for the screen
// changes and the run time's monitors. The extensions are asked for first,
// so that waiting for the atoms has brought their answers too.
void startUp(State& s) {
  xcb_prefetch_extension_data(s.c, &xcb_shm_id);
  xcb_prefetch_extension_data(s.c, &xcb_randr_id);
  takeKnownAtoms(s, askKnownAtoms(s.c));
  followScreen(s);
}

// The error as a line of text: "BadWindow (invalid Window parameter) in
// X_MapWindow".
std::string errorText(Display* dpy, int code, int majorCode) {
  char text[256] = "";
  XGetErrorText(dpy, code, text, sizeof text);
  char request[64] = "";
  char number[16];
  std::snprintf(number, sizeof number, "%d", majorCode);
  XGetErrorDatabaseText(dpy, "XRequest", number, number, request, sizeof request);
  return std::string(text) + " in " + request;
}

int onXlibError(Display* dpy, XErrorEvent* e);

int onIOError(Display*) { detail::lost(); }

}  // namespace

// Hands an error to the innermost trap of `dpy` whose region holds `serial`;
// false when there is none.
bool trapError(Display* dpy, unsigned long serial, int code, int majorCode) {
  for (ErrorTrap* t = state().innermost; t != nullptr; t = t->outer_) {
    if (t->dpy_ != dpy || serial < t->first_) continue;
    if (t->code_ == 0) {
      t->code_ = code;
      t->text_ = errorText(dpy, code, majorCode);
    }
    return true;
  }
  return false;
}

namespace {

int onXlibError(Display* dpy, XErrorEvent* e) {
  if (!trapError(dpy, e->serial, e->error_code, e->request_code))
    std::fprintf(stderr, "brackenfell: X error: %s\n", errorText(dpy, e->error_code, e->request_code).c_str());
  return 0;
}

}  // namespace

namespace detail {

void routeError(unsigned long serial, int code, int majorCode) {
  State& s = state();
  if (!s.dpy) return;
  if (!trapError(s.dpy, serial, code, majorCode))
    std::fprintf(stderr, "brackenfell: X error: %s\n", errorText(s.dpy, code, majorCode).c_str());
}

void processed(unsigned long serial) {
  State& s = state();
  s.processed = std::max(s.processed, serial);
}

void lost() {
  State& s = state();
  if (s.lost) s.lost();
  std::fputs("brackenfell: lost the connection to the X server\n", stderr);
  std::_Exit(1);
}

void setScreenSize(int width, int height) { state().screen = {width, height}; }

ScreenSize turnedSize(unsigned rotation, int width, int height) {
  const bool turned = rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270);
  return turned ? ScreenSize{height, width} : ScreenSize{width, height};
}

}  // namespace detail

Display* display() {
  State& s = state();
  if (s.dpy) return s.dpy;
  const char* name = std::getenv("DISPLAY");
  // The program reads only core key events (XLookupKeysym): XKB's set-up,
  // two round trips at every start, buys it nothing.
  XkbIgnoreExtension(True);
  s.dpy = XOpenDisplay(nullptr);
  if (!s.dpy) {
    s.error = name && *name ? std::string("cannot open X display \"") + name + "\""
                            : std::string("cannot open X display: DISPLAY is not set");
    return nullptr;
  }
  // Before any event can be read: from here XCB hands out every event.
  XSetEventQueueOwner(s.dpy, XCBOwnsEventQueue);
  s.c = XGetXCBConnection(s.dpy);
  s.generation = ++s.opened;
  s.processed = 0;
  const int n = DefaultScreen(s.dpy);
  s.screen = {DisplayWidth(s.dpy, n), DisplayHeight(s.dpy, n)};
  XSetErrorHandler(onXlibError);
  XSetIOErrorHandler(onIOError);
  startUp(s);
  return s.dpy;
}

const std::string& openError() { return state().error; }

std::string errorText(int code, int majorCode) {
  Display* dpy = state().dpy;
  return dpy ? errorText(dpy, code, majorCode) : std::string();
}

Display* current() { return state().dpy; }

xcb_connection_t* xcb() { return state().c; }

unsigned long generation() { return state().generation; }

void close() {
  State& s = state();
  if (!s.dpy) return;
  events::forget();
  XCloseDisplay(s.dpy);
  s.dpy = nullptr;
  s.c = nullptr;
  s.generation = 0;
  s.atoms.clear();
}

ScreenSize screenSize() {
  events::takeQueued();  // a screen change already read is the screen's size now
  return state().screen;
}

Atom atom(const char* name) {
  State& s = state();
  auto it = s.atoms.find(name);
  if (it != s.atoms.end()) return it->second;
  Atom a = XInternAtom(display(), name, False);
  s.atoms.emplace(name, a);
  return a;
}

void setLostHandler(LostHandler handler) { state().lost = handler; }

ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy), first_(XNextRequest(dpy)), outer_(state().innermost) {
  state().innermost = this;
}

namespace {

// True when the server may not have processed every request sent so far.
// A reply or error read for the last request means it has, and errors come
// back in request order, so every error of earlier requests is in already.
// XNextRequest counts XCB's requests too; what has been read is what Xlib
// read for its own replies, or what XCB read for ours.
bool outstanding(Display* dpy) {
  unsigned long done = LastKnownRequestProcessed(dpy);
  if (dpy == state().dpy) done = std::max(done, state().processed);
  return done + 1 < XNextRequest(dpy);
}

// Waits for the server, then hands the errors that XCB has read meanwhile
// to their traps.
void roundTrip(Display* dpy) {
  XSync(dpy, False);
  if (dpy == state().dpy) {
    detail::processed(XNextRequest(dpy) - 1);
    events::takeQueued();
  }
}

}  // namespace

ErrorTrap::~ErrorTrap() {
  // Errors of our requests may still be on their way; collect them here so
  // they are not reported as someone else's.
  if (XNextRequest(dpy_) > first_ && outstanding(dpy_)) roundTrip(dpy_);
  else if (dpy_ == state().dpy) events::takeQueued();
  state().innermost = outer_;
}

int ErrorTrap::sync() {
  // After a request with a reply (XGetGeometry, ...) there is nothing left
  // to wait for: skip the round trip.
  if (outstanding(dpy_)) roundTrip(dpy_);
  else if (dpy_ == state().dpy) events::takeQueued();
  int code = code_;
  code_ = 0;
  first_ = XNextRequest(dpy_);
  return code;
}

}  // namespace x11
