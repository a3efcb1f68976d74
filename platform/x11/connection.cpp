// The shared X connection, its error handler and the error trap.

#include "platform/x11/connection.h"

#include <array>  // these before Xlibint.h, whose min/max macros break them
#include <cstdint>
#include <cstring>
#include <iterator>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlibint.h>
#include <sys/uio.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace x11 {
namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// One connection per process, like the Win32 session the program expects.
struct State {
  Display* dpy = nullptr;
  unsigned long generation = 0;  // of dpy; 0 while none is open
  unsigned long opened = 0;      // connections opened so far
  int randrEvents = -1;          // RandR's first event code; -1 without RandR
  WireToEvent previousScreenChange = nullptr;  // the converter Xlib had for RandR's screen change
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

// RandR's screen change as the server sends it (RRScreenChangeNotify).
// The size is the screen's before its rotation: 90 or 270 degrees swap it.
struct ScreenChangeWire {
  std::uint8_t type, rotation;
  std::uint16_t sequence;
  std::uint32_t timestamp, configTimestamp, root, window;
  std::uint16_t sizeId, subpixelOrder, width, height, widthMm, heightMm;
};
static_assert(sizeof(ScreenChangeWire) == sizeof(xEvent));
constexpr int kScreenChangeNotify = 0;  // RandR's event, from its first code
constexpr std::uint16_t kScreenChangeNotifyMask = 1;
constexpr std::uint8_t kRotate90 = 2, kRotate270 = 8;

// Makes the size Xlib keeps for the changed root's screen the one the
// event reports.
void takeScreenSize(Display* dpy, const ScreenChangeWire& change) {
  const bool turned = change.rotation & (kRotate90 | kRotate270);
  for (int n = 0; n < ScreenCount(dpy); ++n) {
    Screen* screen = ScreenOfDisplay(dpy, n);
    if (RootWindowOfScreen(screen) != change.root) continue;
    screen->width = turned ? change.height : change.width;
    screen->height = turned ? change.width : change.height;
    screen->mwidth = turned ? change.heightMm : change.widthMm;
    screen->mheight = turned ? change.widthMm : change.heightMm;
  }
}

// Called by Xlib, with the display locked, for each screen change as it is
// read from the connection, before the events ahead of it are handed out:
// the screen's size is known from then on. Xlib knows no RandR event of
// its own (an unknown event would be dropped), so the event is queued as
// a bare one of its type for the event loop to pass over, unless a
// converter that knows it was there before.
Bool onScreenChange(Display* dpy, XEvent* out, xEvent* wire) {
  State& s = state();
  ScreenChangeWire change;
  std::memcpy(&change, wire, sizeof change);
  if (dpy == s.dpy) takeScreenSize(dpy, change);
  if (s.previousScreenChange && s.previousScreenChange(dpy, out, wire)) return True;
  *out = {};
  out->xany.type = change.type & 0x7F;
  out->xany.serial = _XSetLastRequestRead(dpy, reinterpret_cast<xGenericReply*>(wire));
  out->xany.send_event = (change.type & 0x80) != 0;
  out->xany.display = dpy;
  out->xany.window = change.root;
  return True;
}

// RandR's RRSelectInput, as its protocol lays it out.
struct SelectInputRequest {
  std::uint8_t major, minor;
  std::uint16_t length;
  std::uint32_t window;
  std::uint16_t enable, pad;
};

// Asks for RRScreenChangeNotify on the screen's root, so that the screen
// size Xlib keeps (DisplayWidth, DisplayHeight) follows the screen. RandR
// is spoken through XCB, whose record of it is fetched with the atoms:
// Xlib's RandR library would set the extension up again in Xlib, and the
// Generic Event extension with it, three round trips for one event.
void followScreen(State& s, xcb_connection_t* c) {
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &randrForXcb());
  if (!randr || !randr->present) return;
  s.randrEvents = randr->first_event;
  s.previousScreenChange = XESetWireToEvent(s.dpy, s.randrEvents + kScreenChangeNotify, onScreenChange);
  const auto root = static_cast<std::uint32_t>(DefaultRootWindow(s.dpy));
  SelectInputRequest select{0, 0, 0, root, kScreenChangeNotifyMask, 0};
  sendRandr(c, 4, &select, sizeof select, false);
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
      // The reply is freed before the map may throw, so that running out
      // of memory here leaks nothing.
      const xcb_atom_t atom = r->atom;
      std::free(r);
      s.atoms.emplace(kKnownAtoms[i], atom);
    }
  }
}

// What every start-up asks the server, in one round trip: the atoms and
// the extensions, each question sent before the first answer is awaited.
// XCB's record of the extensions is its own, apart from Xlib's: MIT-SHM's
// is fetched for the drawing layer, RandR's for the connection's screen
// changes and the run time's monitors. The extensions are asked for
// first, so that waiting for the atoms has brought their answers too.
void startUp(State& s) {
  xcb_connection_t* c = XGetXCBConnection(s.dpy);
  xcb_prefetch_extension_data(c, &xcb_shm_id);
  xcb_prefetch_extension_data(c, &randrForXcb());
  takeKnownAtoms(s, c, askKnownAtoms(c));
  followScreen(s, c);
}

// The error as a line of text: "BadWindow (invalid Window parameter) in
// X_MapWindow".
std::string errorText(Display* dpy, const XErrorEvent& e) {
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
        t->text_ = errorText(dpy, *e);
      }
      return 0;
    }
  }
  std::fprintf(stderr, "brackenfell: X error: %s\n", errorText(dpy, *e).c_str());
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
  s.previousScreenChange = nullptr;
  s.atoms.clear();
  s.hidden.clear();
}

// The screen's size is taken as each change is read (onScreenChange); the
// events left in the queue only say that it happened.
bool noteEvent(XEvent& ev) {
  State& s = state();
  return s.randrEvents >= 0 && ev.type == s.randrEvents + kScreenChangeNotify;
}

void takeScreenChanges() {
  State& s = state();
  if (!s.dpy || s.randrEvents < 0) return;
  // The last, failing XCheckTypedEvent reads what the socket has (without
  // waiting) before it gives up, so every change that has arrived is taken.
  XEvent ev;
  while (XCheckTypedEvent(s.dpy, s.randrEvents + kScreenChangeNotify, &ev)) continue;  // taken when read
}

void takeArrived(Display* dpy) {
  // NOTE: the internal call, because XEventsQueued reads nothing while
  // the queue holds an event; this reads what the socket has, never waits.
  LockDisplay(dpy);
  _XEventsQueued(dpy, QueuedAfterReading);
  UnlockDisplay(dpy);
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

unsigned sendRandr(xcb_connection_t* c, std::uint8_t opcode, void* request, std::size_t size, bool reply) {
  // XCB may use the two parts before the first.
  iovec parts[3] = {{}, {}, {request, size}};
  xcb_protocol_request_t kind{1, &randrForXcb(), opcode, std::uint8_t(reply ? 0 : 1)};
  return xcb_send_request(c, reply ? XCB_REQUEST_CHECKED : 0, parts + 2, &kind);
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

}  // namespace x11
