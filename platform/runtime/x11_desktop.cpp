// Window-manager detection, monitors, frame extents and the common property
// set, over Xlib, and over XCB where questions go out before their answers
// are awaited (RandR's monitors among them).

#include "platform/runtime/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <xcb/xcbext.h>
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstring>
#include <cstdlib>

#include "platform/utf/utf.h"
#include "platform/x11/connection.h"

namespace rt::x11detail {
namespace {

// A property read through XCB, so that several can be asked for before the
// first answer is awaited: the request's number, 0 for none.
unsigned askProperty(Display* dpy, Window w, const char* property, Atom type) {
  return xcb_get_property(XGetXCBConnection(dpy), 0, static_cast<xcb_window_t>(w),
                          static_cast<xcb_atom_t>(x11::atom(property)), static_cast<xcb_atom_t>(type), 0, 1 << 16)
      .sequence;
}

// The items of the format-32 property asked for as `request` (and forgets
// the request); empty when the window has none of that type, or is gone.
std::vector<long> takeProperty32(Display* dpy, unsigned& request, Atom type) {
  std::vector<long> out;
  if (request == 0) return out;
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* r = xcb_get_property_reply(XGetXCBConnection(dpy), {request}, &error);
  request = 0;
  std::free(error);
  if (r && r->format == 32 && r->type == type) {
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    out.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  return out;
}

void dropProperty(Display* dpy, unsigned& request) {
  if (request != 0) xcb_discard_reply(XGetXCBConnection(dpy), request);
  request = 0;
}

Window firstWindow(const std::vector<long>& v) { return v.empty() ? None : static_cast<Window>(v[0]); }

}  // namespace

std::vector<long> readProperty32(Display* dpy, Window w, const char* property, Atom type) {
  unsigned request = askProperty(dpy, w, property, type);
  return takeProperty32(dpy, request, type);
}

namespace {

// The supporting-WM-check window named by `w`, or None.
Window checkWindow(Display* dpy, Window w) {
  return firstWindow(readProperty32(dpy, w, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW));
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

Rect primaryMonitor(Display* dpy) { return MonitorQuery(dpy).collect(); }

Rect workArea(Display* dpy, const Rect& monitor) {
  const Window root = DefaultRootWindow(dpy);
  unsigned areas = askProperty(dpy, root, "_NET_WORKAREA", XA_CARDINAL);
  unsigned current = askProperty(dpy, root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  const std::vector<long> area = takeProperty32(dpy, areas, XA_CARDINAL);
  const std::vector<long> desktop = takeProperty32(dpy, current, XA_CARDINAL);
  // Four items a desktop: x, y, width, height, as unsigned 32-bit numbers
  // from another client, so held to the monitor before any sum.
  std::size_t at = desktop.empty() ? 0 : static_cast<std::uint32_t>(desktop[0]);
  if (at >= area.size() / 4) at = 0;
  if (area.size() < 4) return monitor;
  auto item = [&](std::size_t i) { return static_cast<long long>(static_cast<std::uint32_t>(area[4 * at + i])); };
  const long long left = std::max<long long>(monitor.x, item(0)), top = std::max<long long>(monitor.y, item(1));
  const long long right = std::min<long long>(monitor.x + monitor.width, item(0) + item(2));
  const long long bottom = std::min<long long>(monitor.y + monitor.height, item(1) + item(3));
  if (right <= left || bottom <= top) return monitor;
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
          static_cast<int>(bottom - top)};
}

namespace {

// RandR's requests as its protocol lays them out; XCB fills in the first
// four bytes (the opcodes and the length).

struct QueryVersionRequest {
  std::uint8_t major, minor;
  std::uint16_t length;
  std::uint32_t clientMajor, clientMinor;
};
struct GetMonitorsRequest {
  std::uint8_t major, minor;
  std::uint16_t length;
  std::uint32_t window;
  std::uint8_t active, pad[3];
};
struct VersionReply {
  std::uint8_t type, pad;
  std::uint16_t sequence;
  std::uint32_t length, major, minor;
};
struct MonitorsReply {
  std::uint8_t type, pad;
  std::uint16_t sequence;
  std::uint32_t length, timestamp, monitors, outputs, pad2[3];
};
struct MonitorInfo {
  std::uint32_t name;
  std::uint8_t primary, automatic;
  std::uint16_t outputs;
  std::int16_t x, y;
  std::uint16_t width, height;
  std::uint32_t widthMm, heightMm;
};

template <class Request>
unsigned sendRandr(xcb_connection_t* c, std::uint8_t opcode, Request& request) {
  return x11::sendRandr(c, opcode, &request, sizeof request, true);
}

// The reply to `request` (malloc'd), or nullptr for an error; forgets the request.
void* takeReply(xcb_connection_t* c, unsigned& request) {
  if (request == 0) return nullptr;
  xcb_generic_error_t* error = nullptr;
  void* reply = xcb_wait_for_reply(c, request, &error);
  request = 0;
  std::free(error);
  return reply;
}

}  // namespace

MonitorQuery::MonitorQuery(Display* dpy) : dpy_(dpy) {
  xcb_connection_t* c = XGetXCBConnection(dpy);
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &x11::randrForXcb());
  if (!ext || !ext->present) return;
  QueryVersionRequest version{0, 0, 0, 1, 5};
  version_ = sendRandr(c, 0, version);
  // An error when the server's RandR is older than 1.5.
  GetMonitorsRequest monitors{0, 0, 0, static_cast<std::uint32_t>(DefaultRootWindow(dpy)), 1, {}};
  monitors_ = sendRandr(c, 42, monitors);
  XFlush(dpy);
}

void MonitorQuery::drop() {
  if (!dpy_) return;
  xcb_connection_t* c = XGetXCBConnection(dpy_);
  for (unsigned* r : {&version_, &monitors_})
    if (*r) xcb_discard_reply(c, *r);
  version_ = monitors_ = 0;
}

Rect MonitorQuery::collect() {
  if (!dpy_) return {};
  const int screen = DefaultScreen(dpy_);
  const Rect whole{0, 0, DisplayWidth(dpy_, screen), DisplayHeight(dpy_, screen)};
  if (version_ == 0) return whole;
  xcb_connection_t* c = XGetXCBConnection(dpy_);
  auto* version = static_cast<VersionReply*>(takeReply(c, version_));
  auto* monitors = static_cast<MonitorsReply*>(takeReply(c, monitors_));
  const bool recent = version && (version->major > 1 || (version->major == 1 && version->minor >= 5));
  Rect r = whole;
  if (recent && monitors) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(monitors + 1);
    const std::uint8_t* end = bytes + std::size_t(monitors->length) * 4;
    for (std::uint32_t i = 0; i < monitors->monitors && bytes + sizeof(MonitorInfo) <= end; ++i) {
      MonitorInfo m;
      std::memcpy(&m, bytes, sizeof m);
      bytes += sizeof m + std::size_t(m.outputs) * 4;
      if (i == 0 || m.primary) r = {m.x, m.y, m.width, m.height};
      if (m.primary) break;
    }
  }
  std::free(version);
  std::free(monitors);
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

namespace {

Extents toExtents(const std::vector<long>& v) {
  if (v.size() != 4) return {};
  return {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
}

}  // namespace

FrameQuery::FrameQuery(Display* dpy, Window window) : dpy_(dpy), window_(window) {
  // Sent whatever runs: without a window manager no one receives it, and one
  // that does not list the request ignores it.
  XEvent msg{};
  msg.xclient.type = ClientMessage;
  msg.xclient.window = window;
  msg.xclient.message_type = x11::atom("_NET_REQUEST_FRAME_EXTENTS");
  msg.xclient.format = 32;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureNotifyMask | SubstructureRedirectMask, &msg);
  check_ = askProperty(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  supported_ = askProperty(dpy, DefaultRootWindow(dpy), "_NET_SUPPORTED", XA_ATOM);
  XFlush(dpy);
}

void FrameQuery::drop() {
  if (!dpy_) return;
  dropProperty(dpy_, check_);
  dropProperty(dpy_, supported_);
}

Extents FrameQuery::collect(std::chrono::milliseconds timeout) {
  if (!dpy_) return {};
  const Window child = firstWindow(takeProperty32(dpy_, check_, XA_WINDOW));
  const std::vector<long> supported = takeProperty32(dpy_, supported_, XA_ATOM);
  if (child == None) return {};
  // The window manager may have answered already: then the frame is read
  // together with the check that it is still running.
  PropertyWait want{window_, x11::atom("_NET_FRAME_EXTENTS")};
  XEvent ev;
  const bool answered = XCheckIfEvent(dpy_, &ev, isPropertyChange, reinterpret_cast<XPointer>(&want));
  unsigned self = askProperty(dpy_, child, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  unsigned frame = answered ? askProperty(dpy_, window_, "_NET_FRAME_EXTENTS", XA_CARDINAL) : 0;
  wm_ = firstWindow(takeProperty32(dpy_, self, XA_WINDOW)) == child;
  const long request = static_cast<long>(x11::atom("_NET_REQUEST_FRAME_EXTENTS"));
  if (!wm_ || std::find(supported.begin(), supported.end(), request) == supported.end()) {
    dropProperty(dpy_, frame);
    return {};
  }
  if (answered) return toExtents(takeProperty32(dpy_, frame, XA_CARDINAL));
  // HACK: a window manager that lists the request but never answers it would
  // otherwise hang the start-up; after the timeout the frame counts as none.
  if (!waitForEvent(dpy_, ev, isPropertyChange, reinterpret_cast<XPointer>(&want), timeout)) return {};
  return frameExtents(dpy_, window_);
}

Extents requestFrameExtents(Display* dpy, Window window, std::chrono::milliseconds timeout) {
  return FrameQuery(dpy, window).collect(timeout);
}

namespace {

// An 8-bit channel placed in an 8-bit-wide `mask`; nullopt for other widths.
std::optional<unsigned long> inByteMask(unsigned char value, unsigned long mask) {
  if (mask == 0 || (mask >> std::countr_zero(mask)) != 0xFF) return std::nullopt;
  return static_cast<unsigned long>(value) << std::countr_zero(mask);
}

}  // namespace

std::optional<unsigned long> trueColorPixel(Display* dpy, Rgb colour) {
  const Visual* visual = DefaultVisual(dpy, DefaultScreen(dpy));
  if (visual->c_class != TrueColor) return std::nullopt;
  auto r = inByteMask(colour.r, visual->red_mask), g = inByteMask(colour.g, visual->green_mask),
       b = inByteMask(colour.b, visual->blue_mask);
  if (!r || !g || !b) return std::nullopt;
  return *r | *g | *b;
}

std::optional<unsigned long> defaultPixel(Display* dpy, Rgb colour, std::vector<unsigned long>& allocated) {
  if (std::optional<unsigned long> pixel = trueColorPixel(dpy, colour)) return pixel;
  std::optional<unsigned long> pixel = allocPixel(dpy, DefaultColormap(dpy, DefaultScreen(dpy)), colour);
  if (pixel) allocated.push_back(*pixel);
  return pixel;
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
  return toExtents(readProperty32(dpy, window, "_NET_FRAME_EXTENTS", XA_CARDINAL));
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

namespace {

void setLatin1(Display* dpy, Window window, Atom property, const char* text) {
  XChangeProperty(dpy, window, property, XA_STRING, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(text),
                  static_cast<int>(std::strlen(text)));
}

}  // namespace

XWMHints citizenHints() {
  XWMHints wm{};
  wm.flags = InputHint | StateHint;
  wm.input = True;
  wm.initial_state = NormalState;
  return wm;
}

void setCitizenProperties(Display* dpy, Window window, const std::string& className, const char* windowType) {
  // WM_CLASS instance: the program's own name, as ICCCM suggests.
  std::string instance = program_invocation_short_name;
  XClassHint hint{const_cast<char*>(instance.c_str()), const_cast<char*>(className.c_str())};
  XWMHints wm = citizenHints();
  // NOTE: set one by one rather than by XSetWMProperties and
  // XSetWMProtocols, which intern their atoms themselves, a round trip each,
  // past the connection's cache.
  XSetWMHints(dpy, window, &wm);
  XSetClassHint(dpy, window, &hint);
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  setLatin1(dpy, window, XA_WM_CLIENT_MACHINE, host);
  if (const char* locale = std::setlocale(LC_CTYPE, nullptr))
    setLatin1(dpy, window, x11::atom("WM_LOCALE_NAME"), locale);

  // NOTE: format-32 property data is an array of long, whatever its size.
  long pid = static_cast<long>(getpid());
  XChangeProperty(dpy, window, x11::atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  long protocols[] = {static_cast<long>(x11::atom("WM_DELETE_WINDOW")), static_cast<long>(x11::atom("_NET_WM_PING"))};
  XChangeProperty(dpy, window, x11::atom("WM_PROTOCOLS"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(protocols), 2);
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
