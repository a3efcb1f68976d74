// The shared X connection, its error handler and the error trap.

#include "platform/x11/connection.h"

#include <iterator>  // before Xlibint.h, whose min/max macros break it

#include <X11/Xlibint.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstdlib>
#include <map>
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
  ErrorTrap* innermost = nullptr;
  LostHandler lost = nullptr;
};

State& state() {
  static State s;
  return s;
}

// The atoms the program is known to need, interned together in one round
// trip when the connection opens instead of one round trip each at first
// use. A name missing here still works through atom(), only slower.
constexpr const char* kKnownAtoms[] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "UTF8_STRING", "COMPOUND_TEXT", "_NET_WM_NAME", "_NET_WM_ICON_NAME",
    "_NET_WM_ICON", "_NET_WM_PID", "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_STATE", "_NET_WM_STATE_MODAL", "_NET_FRAME_EXTENTS", "_NET_REQUEST_FRAME_EXTENTS",
    "_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK",
};

// Asks for RRScreenChangeNotify on the screen's root, so that the screen
// size Xlib keeps (DisplayWidth, DisplayHeight) follows the screen.
void followScreen(State& s) {
  int events = 0, errors = 0;
  if (!XRRQueryExtension(s.dpy, &events, &errors)) return;
  s.randrEvents = events;
  XRRSelectInput(s.dpy, DefaultRootWindow(s.dpy), RRScreenChangeNotifyMask);
}

void internKnownAtoms(State& s) {
  constexpr int n = static_cast<int>(std::size(kKnownAtoms));
  Atom atoms[n];
  if (!XInternAtoms(s.dpy, const_cast<char**>(kKnownAtoms), n, False, atoms)) return;
  for (int i = 0; i < n; ++i) s.atoms.emplace(kKnownAtoms[i], atoms[i]);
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
  s.dpy = XOpenDisplay(nullptr);
  if (!s.dpy) {
    s.error = name && *name ? std::string("cannot open X display \"") + name + "\""
                            : std::string("cannot open X display: DISPLAY is not set");
    return nullptr;
  }
  s.generation = ++s.opened;
  XSetErrorHandler(onError);
  XSetIOErrorHandler(onIOError);
  followScreen(s);
  internKnownAtoms(s);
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
