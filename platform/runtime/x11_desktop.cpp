// Window-manager detection, monitors, frame extents and the common property
// set, over Xlib and XRandR.

#include "platform/runtime/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/utf/utf.h"
#include "platform/x11/connection.h"

namespace rt::x11detail {
namespace {

// The items of a format-32 property of the given type, each in a long as
// Xlib hands them over; empty when the window has no such property.
std::vector<long> readProperty32(Display* dpy, Window w, Atom property, Atom type) {
  std::vector<long> out;
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  x11::ErrorTrap trap(dpy);
  if (XGetWindowProperty(dpy, w, property, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data) {
    if (format == 32 && actual == type) {
      const long* v = reinterpret_cast<const long*>(data);
      out.assign(v, v + count);
    }
    XFree(data);
  }
  trap.sync();
  return out;
}

// The supporting-WM-check window named by `w`, or None.
Window checkWindow(Display* dpy, Window w) {
  std::vector<long> v = readProperty32(dpy, w, x11::atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
  return v.empty() ? None : static_cast<Window>(v[0]);
}

}  // namespace

double resourceDpi(Display* dpy) {
  constexpr double kDefault = 96;
  // A value past these (a typo, a hostile resource) would make a box no
  // screen can hold, or sizes that overflow the layout's arithmetic.
  constexpr double kMin = 24, kMax = 480;
  const char* resources = XResourceManagerString(dpy);
  if (!resources) return kDefault;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  char* type = nullptr;
  XrmValue value{};
  double dpi = kDefault;
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
    char* end = nullptr;
    const double read = std::strtod(value.addr, &end);
    if (end != value.addr && std::isfinite(read) && read > 0) dpi = std::clamp(read, kMin, kMax);
  }
  XrmDestroyDatabase(db);
  return dpi;
}

bool haveWindowManager(Display* dpy) {
  Window root = DefaultRootWindow(dpy);
  Window child = checkWindow(dpy, root);
  return child != None && checkWindow(dpy, child) == child;
}

bool wmSupports(Display* dpy, const char* name) {
  if (!haveWindowManager(dpy)) return false;
  std::vector<long> v = readProperty32(dpy, DefaultRootWindow(dpy), x11::atom("_NET_SUPPORTED"), XA_ATOM);
  Atom wanted = x11::atom(name);
  return std::find(v.begin(), v.end(), static_cast<long>(wanted)) != v.end();
}

Rect primaryMonitor(Display* dpy) {
  int screen = DefaultScreen(dpy);
  Rect whole{0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)};
  int event, error, major = 0, minor = 0;
  if (!XRRQueryExtension(dpy, &event, &error) || !XRRQueryVersion(dpy, &major, &minor)) return whole;
  if (major < 1 || (major == 1 && minor < 5)) return whole;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
  if (!monitors) return whole;
  Rect r = whole;
  for (int i = 0; i < count; ++i) {
    if (i == 0 || monitors[i].primary) r = {monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height};
    if (monitors[i].primary) break;
  }
  XRRFreeMonitors(monitors);
  return r.width > 0 && r.height > 0 ? r : whole;
}

namespace {

struct PropertyWait {
  Window window;
  Atom property;
};

Bool isPropertyChange(Display*, XEvent* ev, XPointer arg) {
  auto* want = reinterpret_cast<PropertyWait*>(arg);
  return ev->type == PropertyNotify && ev->xproperty.window == want->window && ev->xproperty.atom == want->property;
}

}  // namespace

bool waitForEvent(Display* dpy, XEvent& ev, Bool (*predicate)(Display*, XEvent*, XPointer), XPointer arg,
                  std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (XCheckIfEvent(dpy, &ev, predicate, arg)) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) return false;
  }
}

Extents requestFrameExtents(Display* dpy, Window window, std::chrono::milliseconds timeout) {
  Extents e;
  if (!wmSupports(dpy, "_NET_REQUEST_FRAME_EXTENTS")) return e;
  Atom extents = x11::atom("_NET_FRAME_EXTENTS");
  XEvent msg{};
  msg.xclient.type = ClientMessage;
  msg.xclient.window = window;
  msg.xclient.message_type = x11::atom("_NET_REQUEST_FRAME_EXTENTS");
  msg.xclient.format = 32;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureNotifyMask | SubstructureRedirectMask, &msg);
  PropertyWait want{window, extents};
  XEvent ev;
  // HACK: a window manager that lists the request but never answers it would
  // otherwise hang the start-up; after the timeout the frame counts as none.
  if (!waitForEvent(dpy, ev, isPropertyChange, reinterpret_cast<XPointer>(&want), timeout)) return e;
  return frameExtents(dpy, window);
}

std::optional<unsigned long> allocPixel(Display* dpy, Colormap colormap, Rgb colour) {
  XColor c{};
  c.red = channel16(colour.r);
  c.green = channel16(colour.g);
  c.blue = channel16(colour.b);
  if (!XAllocColor(dpy, colormap, &c)) return std::nullopt;
  return c.pixel;
}

Extents frameExtents(Display* dpy, Window window) {
  Extents e;
  Atom extents = x11::atom("_NET_FRAME_EXTENTS");
  std::vector<long> v = readProperty32(dpy, window, extents, XA_CARDINAL);
  if (v.size() == 4) e = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  return e;
}

namespace {

struct MoveWait {
  Window window;
  int x, y;
};

Bool isMoveReport(Display*, XEvent* ev, XPointer arg) {
  const auto* want = reinterpret_cast<const MoveWait*>(arg);
  return ev->type == ConfigureNotify && ev->xconfigure.send_event && ev->xconfigure.window == want->window &&
                 ev->xconfigure.x == want->x && ev->xconfigure.y == want->y
             ? True
             : False;
}

}  // namespace

bool awaitMove(Display* dpy, Window window, int x, int y, std::chrono::milliseconds timeout) {
  MoveWait want{window, x, y};
  XEvent ev;
  if (!waitForEvent(dpy, ev, isMoveReport, reinterpret_cast<XPointer>(&want), timeout)) return false;
  XPutBackEvent(dpy, &ev);
  return true;
}

void centreOn(const Rect& area, const Rect& monitor, int width, int height, const Extents& frame, int& x, int& y) {
  int outerW = width + frame.left + frame.right;
  int outerH = height + frame.top + frame.bottom;
  x = area.x + (area.width - outerW) / 2;
  y = area.y + (area.height - outerH) / 2;
  // Keep the frame on the monitor where it fits; the top-left wins where not.
  x = std::max(monitor.x, std::min(x, monitor.x + monitor.width - outerW));
  y = std::max(monitor.y, std::min(y, monitor.y + monitor.height - outerH));
}

void setTitle(Display* dpy, Window window, const std::string& utf8) {
  // ICCCM text: STRING (Latin-1) when the title fits, else COMPOUND_TEXT.
  // NOTE: built here rather than by Xutf8TextListToTextProperty, which in
  // the C locale silently drops what Latin-1 cannot hold; the compound text
  // carries the UTF-8 itself between the ESC % G and ESC % @ escapes.
  std::u16string wide = utf::fromUtf8(utf8);
  bool latin1 = std::all_of(wide.begin(), wide.end(), [](char16_t c) { return c <= 0xFF; });
  std::string encoded;
  if (latin1)
    for (char16_t c : wide) encoded += static_cast<char>(c);
  else
    encoded = "\x1b%G" + utf8 + "\x1b%@";
  XTextProperty text{};
  text.value = reinterpret_cast<unsigned char*>(encoded.data());
  text.encoding = latin1 ? XA_STRING : x11::atom("COMPOUND_TEXT");
  text.format = 8;
  text.nitems = encoded.size();
  XSetWMName(dpy, window, &text);
  XSetWMIconName(dpy, window, &text);

  Atom utf8Type = x11::atom("UTF8_STRING");
  auto bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  auto size = static_cast<int>(utf8.size());
  XChangeProperty(dpy, window, x11::atom("_NET_WM_NAME"), utf8Type, 8, PropModeReplace, bytes, size);
  XChangeProperty(dpy, window, x11::atom("_NET_WM_ICON_NAME"), utf8Type, 8, PropModeReplace, bytes, size);
}

void setCitizenProperties(Display* dpy, Window window, const std::string& className, const char* windowType) {
  // WM_CLASS instance: the program's own name, as ICCCM suggests.
  std::string instance = program_invocation_short_name;
  XClassHint hint{const_cast<char*>(instance.c_str()), const_cast<char*>(className.c_str())};
  XWMHints wm{};
  wm.flags = InputHint | StateHint;
  wm.input = True;
  wm.initial_state = NormalState;
  // XSetWMProperties also sets WM_CLIENT_MACHINE and WM_LOCALE_NAME.
  XSetWMProperties(dpy, window, nullptr, nullptr, nullptr, 0, nullptr, &wm, &hint);

  // NOTE: format-32 property data is an array of long, whatever its size.
  long pid = static_cast<long>(getpid());
  XChangeProperty(dpy, window, x11::atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  Atom protocols[] = {x11::atom("WM_DELETE_WINDOW"), x11::atom("_NET_WM_PING")};
  XSetWMProtocols(dpy, window, protocols, 2);
  long type = static_cast<long>(x11::atom(windowType));
  XChangeProperty(dpy, window, x11::atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
}

bool isDeleteRequest(const XEvent& ev) {
  return ev.type == ClientMessage && ev.xclient.message_type == x11::atom("WM_PROTOCOLS") &&
         ev.xclient.format == 32 && static_cast<Atom>(ev.xclient.data.l[0]) == x11::atom("WM_DELETE_WINDOW");
}

bool isPing(const XEvent& ev) {
  return ev.type == ClientMessage && ev.xclient.message_type == x11::atom("WM_PROTOCOLS") && ev.xclient.format == 32 &&
         static_cast<Atom>(ev.xclient.data.l[0]) == x11::atom("_NET_WM_PING");
}

bool answerPing(Display* dpy, const XEvent& ev) {
  if (!isPing(ev)) return false;
  XEvent reply = ev;
  Window root = DefaultRootWindow(dpy);
  reply.xclient.window = root;
  XSendEvent(dpy, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &reply);
  return true;
}

}  // namespace rt::x11detail
