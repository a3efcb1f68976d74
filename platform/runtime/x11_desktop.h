#pragma once
// What the X11 backend and its message box need to know about the desktop
// they run on: whether a window manager runs (and what it supports), the
// primary monitor, the text resolution, the window manager's frame extents, and the property set
// every top-level window of ours carries. Internal to the run time.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/msgbox_layout.h"

namespace rt::x11detail {

using detail::Rect;

struct Extents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// How long a new top-level window (the form, a message box) waits for the
// window manager: to say how big its frame will be before centring without
// it, and to report the move that centres the form again once it is framed.
inline constexpr std::chrono::milliseconds kFrameExtentsTimeout{500};

// An 8-bit-per-channel colour.
struct Rgb {
  unsigned char r, g, b;
};
// An 8-bit channel as X's 16-bit one (0xFF -> 0xFFFF).
constexpr unsigned short channel16(unsigned char c) { return static_cast<unsigned short>(c * 257); }
// A pixel of `colormap` for `colour` (exact on TrueColor, the nearest
// elsewhere); nullopt when the colormap has no room. The caller frees it.
std::optional<unsigned long> allocPixel(Display* dpy, Colormap colormap, Rgb colour);
// The pixel for `colour` on a TrueColor default visual of 8 bits a channel
// (depth 24 or 32), worked out from the visual's masks with no round trip:
// there each colour's channels are the pixel's bits, exactly what the
// server's own map holds (nothing to allocate or free). nullopt on other
// visuals, whose levels the server rounds its own way: ask allocPixel.
std::optional<unsigned long> trueColorPixel(Display* dpy, Rgb colour);
// The pixel of the default colormap for `colour`: trueColorPixel's where it
// has one, else allocPixel's, which is added to `allocated` for the caller
// to free; nullopt when the colormap has no room.
std::optional<unsigned long> defaultPixel(Display* dpy, Rgb colour, std::vector<unsigned long>& allocated);

// The resolution the desktop asks text to be drawn at: Xft.dpi from the
// root's RESOURCE_MANAGER as the connection read it when opened; 96 when it
// is not set or not a positive number; held to 24..480, so that a stray
// value cannot make a box no screen shows.
double resourceDpi(Display* dpy);

// True when an EWMH window manager is running: _NET_SUPPORTING_WM_CHECK on
// the root names a window that names itself the same way.
bool haveWindowManager(Display* dpy);

// The items of a format-32 property of `w` of `type`, read at once (asked
// for through XCB, then its answer awaited); empty when the window has none
// of that type, or is gone.
std::vector<long> readProperty32(Display* dpy, Window w, const char* property, Atom type);

// The primary monitor's rectangle from XRandR (1.5 monitors) when the server
// says which it is; otherwise the first monitor, otherwise the whole screen.
Rect primaryMonitor(Display* dpy);

// The part of `monitor` that the window manager leaves to windows (EWMH's
// _NET_WORKAREA of the current desktop: without panels and task bars), or
// `monitor` itself when it says none or its area misses the monitor.
Rect workArea(Display* dpy, const Rect& monitor);

// The same in two halves, like FrameQuery: the constructor asks (the RandR
// version and the monitors together, through XCB), collect() takes the
// answer. A query not collected is dropped with drop().
class MonitorQuery {
 public:
  MonitorQuery() = default;
  explicit MonitorQuery(Display* dpy);
  Rect collect();
  void drop();

 private:
  Display* dpy_ = nullptr;
  unsigned version_ = 0, monitors_ = 0;  // the requests' numbers; 0 once taken
};

// The frame the window manager will put around `window` (unmapped, with
// PropertyChangeMask selected), asked for in two halves so that the question
// travels with whatever the program sends in between: the constructor sends
// _NET_REQUEST_FRAME_EXTENTS and asks the root which window manager runs and
// what it supports, without waiting; collect() takes the answers and waits
// for _NET_FRAME_EXTENTS up to `timeout`. All zero without a window manager,
// when it does not support the request, or when it does not answer in time
// (a window manager still starting up may not), in which case the caller
// centres again once the window is mapped and framed. Other events stay
// queued. A query not collected is dropped with drop().
class FrameQuery {
 public:
  FrameQuery() = default;
  FrameQuery(Display* dpy, Window window);
  Extents collect(std::chrono::milliseconds timeout);
  void drop();
  // After collect(): whether an EWMH window manager runs (see haveWindowManager).
  bool windowManager() const { return wm_; }

 private:
  Display* dpy_ = nullptr;
  Window window_ = None;
  unsigned check_ = 0, supported_ = 0;  // the root's properties asked for; 0 once taken
  bool wm_ = false;
};

// Both halves at once.
Extents requestFrameExtents(Display* dpy, Window window, std::chrono::milliseconds timeout);

// The frame extents the window manager has set on `window`, if any.
Extents frameExtents(Display* dpy, Window window);

// Top-left corner to give a window of width × height so that it, with its
// frame, is centred on `area`, kept on `monitor` where it fits. With a window
// manager and NorthWest gravity, that corner is where the frame goes.
void centreOn(const Rect& area, const Rect& monitor, int width, int height, const Extents& frame, int& x, int& y);

// After asking the window manager to move framed `window`: waits up to
// `timeout` for its report of the move (ICCCM: a synthetic ConfigureNotify
// in root coordinates for every configure request it handles) placing the
// window at root (x, y). The report stays queued, and so do all other events.
// False when none came in time (the window manager placed it elsewhere, or
// did not answer).
bool awaitMove(Display* dpy, Window window, int x, int y, std::chrono::milliseconds timeout);

// Sets WM_NAME (STRING or COMPOUND_TEXT as ICCCM asks) and _NET_WM_NAME
// (UTF-8), and the same for the icon name.
void setTitle(Display* dpy, Window window, const std::string& utf8);
// WM_CLASS (instance = the program's name), WM_CLIENT_MACHINE, _NET_WM_PID,
// WM_PROTOCOLS (WM_DELETE_WINDOW, _NET_WM_PING), the window type, and
// WM_HINTS asking for input.
void setCitizenProperties(Display* dpy, Window window, const std::string& className, const char* windowType);
// The WM_HINTS setCitizenProperties sets: input asked for, a normal window.
XWMHints citizenHints();

// Recognises a close request fully: WM_PROTOCOLS, format 32, WM_DELETE_WINDOW.
bool isDeleteRequest(const XEvent& ev);
// Recognises _NET_WM_PING, for whichever window of ours it is sent to.
bool isPing(const XEvent& ev);
// Answers _NET_WM_PING (sending it back to the root); false for other events.
bool answerPing(Display* dpy, const XEvent& ev);

// Waits for an event matching `predicate` up to `timeout`; other events stay
// queued. Returns false on timeout.
bool waitForEvent(Display* dpy, XEvent& ev, Bool (*predicate)(Display*, XEvent*, XPointer), XPointer arg,
                  std::chrono::milliseconds timeout);

}  // namespace rt::x11detail
