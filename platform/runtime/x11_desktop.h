#pragma once
// What the X11 backend and its message box need to know about the desktop
// they run on, and the property set every top-level window of ours carries.
// Internal to the run time; each part lives in its own file:
//   x11_wm.cpp          the window manager: whether one runs, the frame it
//                       puts around a window, where to centre a window
//   x11_monitors.cpp    the primary monitor and its work area (RandR)
//   x11_properties.cpp  properties: reading them, the title and the ICCCM /
//                       EWMH set, close requests and pings, Xft.dpi
//   x11_colours.cpp     pixels for colours

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/msgbox_layout.h"
#include "platform/x11/windows.h"

namespace rt::x11detail {

using detail::Rect;
using x11::Extents;

// --- The window manager (x11_wm.cpp) ----------------------------------------

// True when an EWMH window manager is running: _NET_SUPPORTING_WM_CHECK on
// the root names a window that names itself the same way.
bool haveWindowManager(Display* dpy);

// The frame the window manager will put around `window` (unmapped, with
// PropertyChangeMask selected), asked for in two halves so that the question
// travels with whatever the program sends in between: the constructor sends
// _NET_REQUEST_FRAME_EXTENTS and asks the root which window manager runs and
// what it supports, without waiting; collect() takes the answers and, in one
// more round trip, checks that the manager still runs and reads the frame
// it has set by then. It never waits for the manager itself: all zero
// without a window manager, when it does not support the request, or when
// it has not answered yet (some answer only once the window is mapped), in
// which case the caller centres again when _NET_FRAME_EXTENTS is set. A
// query not collected is dropped with drop().
class FrameQuery {
 public:
  FrameQuery() = default;
  FrameQuery(Display* dpy, Window window);
  Extents collect();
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
Extents requestFrameExtents(Display* dpy, Window window);

// The frame extents the window manager has set on `window`, if any, each
// side held to 0..the screen's size: another client sets them.
Extents frameExtents(Display* dpy, Window window);

// Top-left corner to give a window of width × height so that it, with its
// frame, is centred on `area`, kept on `monitor` where it fits. With a window
// manager and NorthWest gravity, that corner is where the frame goes. Sums
// are done in 64 bits: the frame may be any size another client sets. On an
// axis where the frame does not fit on the monitor with the window, the
// window is placed as if it had no frame.
// The frame as centring takes it: a side below 0 as 0, and an axis whose
// frame cannot fit on the monitor with the window (another client's claim
// past the screen) as none: the window is centred as if it had no frame
// there, rather than pushed off the monitor.
Extents fittingFrame(const Extents& frame, const Rect& monitor, int width, int height);
void centreOn(const Rect& area, const Rect& monitor, int width, int height, const Extents& frame, int& x, int& y);

// --- Monitors (x11_monitors.cpp) --------------------------------------------

// The primary monitor's rectangle from RandR (1.5 monitors) when the server
// says which it is; otherwise the first monitor, otherwise the whole screen.
Rect primaryMonitor(Display* dpy);

// The part of `monitor` that the window manager leaves to windows (EWMH's
// _NET_WORKAREA of the current desktop: without panels and task bars), or
// `monitor` itself when it says none or its area misses the monitor.
Rect workArea(Display* dpy, const Rect& monitor);

// The primary monitor in two halves, like FrameQuery: the constructor asks
// (the RandR version and the monitors together), collect() takes the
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

// --- Properties (x11_properties.cpp) ----------------------------------------

// A property read through XCB, so that several can be asked for before the
// first answer is awaited: the request's number, 0 for none.
unsigned askProperty(Display* dpy, Window w, const char* property, Atom type);
// The items of the format-32 property asked for as `request` (and forgets
// the request); empty when the window has none of that type, or is gone.
std::vector<long> takeProperty32(Display* dpy, unsigned& request, Atom type);
void dropProperty(Display* dpy, unsigned& request);
// Both at once.
std::vector<long> readProperty32(Display* dpy, Window w, const char* property, Atom type);

// The resolution the desktop asks text to be drawn at: Xft.dpi from the
// root's RESOURCE_MANAGER as the connection read it when opened; 96 when it
// is not set or not a positive number; held to 24..480, so that a stray
// value cannot make a box no screen shows.
double resourceDpi(Display* dpy);

// Sets a property (replacing it) through XCB: `count` items of `format`
// bits. Unlike Xlib's, 32-bit items are std::uint32_t, not long.
void changeProperty(Display* dpy, Window w, Atom property, Atom type, int format, const void* data,
                    std::size_t count);
// WM_HINTS and WM_NORMAL_HINTS, laid out as ICCCM has them.
void setWmHints(Display* dpy, Window w, const XWMHints& hints);
void setNormalHints(Display* dpy, Window w, const XSizeHints& hints);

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
bool isDeleteRequest(const xcb_generic_event_t& ev);
// Recognises _NET_WM_PING, for whichever window of ours it is sent to.
bool isPing(const xcb_generic_event_t& ev);
// Answers _NET_WM_PING (sending it back to the root); false for other events.
bool answerPing(Display* dpy, const xcb_generic_event_t& ev);

// --- Colours (x11_colours.cpp) ----------------------------------------------

// An 8-bit-per-channel colour.
struct Rgb {
  unsigned char r, g, b;
};
// An 8-bit channel as X's 16-bit one (0xFF -> 0xFFFF).
constexpr unsigned short channel16(unsigned char c) { return static_cast<unsigned short>(c * 257); }
// A pixel of `colormap` for `colour` (exact on TrueColor, the nearest
// elsewhere); nullopt when the colormap has no room. The caller frees it.
std::optional<unsigned long> allocPixel(Display* dpy, Colormap colormap, Rgb colour);
// The pixel for `colour` on a TrueColor `visual` of 8 bits a channel
// (depth 24 or 32), worked out from the visual's masks with no round trip:
// there each colour's channels are the pixel's bits, exactly what the
// server's own map holds (nothing to allocate or free). nullopt on other
// visuals, whose levels the server rounds its own way: ask allocPixel.
std::optional<unsigned long> trueColorPixel(const Visual* visual, Rgb colour);
// The pixel for `colour` of a window of `visual` on `colormap`:
// trueColorPixel's where it has one, else allocPixel's, which is added to
// `allocated` for the caller to free; nullopt when the colormap has no room.
std::optional<unsigned long> windowPixel(Display* dpy, const Visual* visual, Colormap colormap, Rgb colour,
                                         std::vector<unsigned long>& allocated);

}  // namespace rt::x11detail
