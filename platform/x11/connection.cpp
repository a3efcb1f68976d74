// The shared X connection, its error handler and the error trap.

#include "platform/x11/connection.h"

#include <array>  // these before Xlibint.h, whose min/max macros break them
#include <cstdint>
#include <cstring>
#include <iterator>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlibint.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace x11 {
namespace {

// One connection per process, like the Win32 session the program expects.
struct State {
  Display* dpy = nullptr;
  unsigned long generation = 0;  // of dpy; 0 while none is open
  unsigned long opened = 0;      // connections opened so far
  int randrEvents = -1;          // RandR's first event code; -1 without RandR
  std::string error;
  std::map<std::string, Atom> atoms;
  std::set<Window> hidden;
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

// Asks for RRScreenChangeNotify on the screen's root, so that the screen
// size Xlib keeps (DisplayWidth, DisplayHeight) follows the screen.
void followScreen(State& s) {
  int events = 0, errors = 0;
  if (!XRRQueryExtension(s.dpy, &events, &errors)) return;
  s.randrEvents = events;
  XRRSelectInput(s.dpy, DefaultRootWindow(s.dpy), RRScreenChangeNotifyMask);
}

using AtomCookies = std::array<xcb_intern_atom_cookie_t, kKnownAtomCount>;

// Sends the known atoms' requests, without waiting for the answers.
AtomCookies askKnownAtoms(xcb_connection_t* c) {
  AtomCookies cookies;
  for (int i = 0; i < kKnownAtomCount; ++i)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kKnownAtoms[i])), kKnownAtoms[i]);
  return cookies;
}

void takeKnownAtoms(State& s, xcb_connection_t* c, const AtomCookies& cookies) {
  for (int i = 0; i < kKnownAtomCount; ++i) {
    if (xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookies[i], nullptr)) {
      s.atoms.emplace(kKnownAtoms[i], r->atom);
      std::free(r);
    }
  }
}

// What every start-up asks the server, in one round trip: the atoms and
// the extensions, each question sent before the first answer is awaited.
// Xlib waits at once for each of its own questions, so its extension set-up
// (RandR's here, whose events it must know how to read) goes last, and the
// answers to all the others come back with its first one. XCB's record of
// the extensions is its own: MIT-SHM's is fetched for the drawing layer's
// XCB requests, RandR's for the run time's.
void startUp(State& s) {
  xcb_connection_t* c = XGetXCBConnection(s.dpy);
  xcb_prefetch_extension_data(c, &xcb_shm_id);
  xcb_prefetch_extension_data(c, &randrForXcb());
  const AtomCookies atoms = askKnownAtoms(c);
  followScreen(s);
  takeKnownAtoms(s, c, atoms);
}

std::string describe(Display* dpy, const XErrorEvent& e) {
  char text[256] = "";
  XGetErrorText(dpy, e.error_code, text, sizeof text);
  char request[64] = "";
  char number[16];
  std::snprintf(number, sizeof number, "%d", e.request_code);
  XGetErrorDatabaseText(dpy, "XRequest", number, number, request, sizeof request);
  return std::string(text) + " in " + request;
}

int onIOError(Display*) {
  State& s = state();
  if (s.lost) s.lost();
  std::fputs("brackenfell: lost the connection to the X server\n", stderr);
  std::_Exit(1);
}

}  // namespace

int onError(Display* dpy, XErrorEvent* e) {
  State& s = state();
  // The innermost trap whose region the failed request belongs to.
  for (ErrorTrap* t = s.innermost; t != nullptr; t = t->outer_) {
    if (t->dpy_ == dpy && e->serial >= t->first_) {
      if (t->code_ == 0) {
        t->code_ = e->error_code;
        t->text_ = describe(dpy, *e);
      }
      return 0;
    }
  }
  std::fprintf(stderr, "brackenfell: X error: %s\n", describe(dpy, *e).c_str());
  return 0;
}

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
  s.generation = ++s.opened;
  XSetErrorHandler(onError);
  XSetIOErrorHandler(onIOError);
  startUp(s);
  return s.dpy;
}

const std::string& openError() { return state().error; }

Display* current() { return state().dpy; }

unsigned long generation() { return state().generation; }

void close() {
  State& s = state();
  if (!s.dpy) return;
  XCloseDisplay(s.dpy);
  s.dpy = nullptr;
  s.generation = 0;
  s.randrEvents = -1;
  s.atoms.clear();
  s.hidden.clear();
}

bool noteEvent(XEvent& ev) {
  State& s = state();
  if (s.randrEvents < 0 || ev.type != s.randrEvents + RRScreenChangeNotify) return false;
  XRRUpdateConfiguration(&ev);
  return true;
}

void takeScreenChanges() {
  State& s = state();
  if (!s.dpy || s.randrEvents < 0) return;
  XEventsQueued(s.dpy, QueuedAfterReading);  // what the socket holds; never blocks
  XEvent ev;
  while (XCheckTypedEvent(s.dpy, s.randrEvents + RRScreenChangeNotify, &ev)) XRRUpdateConfiguration(&ev);
}

void setHidden(Window window, bool hidden) {
  State& s = state();
  if (hidden) s.hidden.insert(window);
  else s.hidden.erase(window);
}

bool hidden(Window window) { return state().hidden.count(window) != 0; }

xcb_extension_t& randrForXcb() {
  static xcb_extension_t randr{"RANDR", 0};
  return randr;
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

ErrorTrap::ErrorTrap(Display* dpy) : dpy_(dpy), first_(NextRequest(dpy)), outer_(state().innermost) {
  state().innermost = this;
}

namespace {

// True when the server may not have processed every request sent so far.
// A reply or error read for the last request means it has, and errors come
// back in request order, so every error of earlier requests is in already.
bool outstanding(Display* dpy) { return LastKnownRequestProcessed(dpy) + 1 < NextRequest(dpy); }

}  // namespace

ErrorTrap::~ErrorTrap() {
  // Errors of our requests may still be on their way; collect them here so
  // they are not reported as someone else's.
  if (NextRequest(dpy_) > first_ && outstanding(dpy_)) XSync(dpy_, False);
  state().innermost = outer_;
}

int ErrorTrap::sync() {
  // After a request with a reply (XGetGeometry, ...) there is nothing left
  // to wait for: skip the round trip.
  if (outstanding(dpy_)) XSync(dpy_, False);
  int code = code_;
  code_ = 0;
  first_ = NextRequest(dpy_);
  return code;
}

int ErrorTrap::pending() const { return code_; }

}  // namespace x11
