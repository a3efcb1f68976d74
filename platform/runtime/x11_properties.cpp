// Properties: reading format-32 ones through XCB, the title, the ICCCM and
// EWMH set every top-level window of ours carries, close requests and
// pings, and the text resolution from the resource database.

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xresource.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/runtime/x11_desktop.h"
#include "platform/utf/utf.h"
#include "platform/x11/connection.h"
#include "platform/x11/events.h"

namespace rt::x11detail {

unsigned askProperty(Display* dpy, Window w, const char* property, Atom type) {
  return xcb_get_property(XGetXCBConnection(dpy), 0, static_cast<xcb_window_t>(w),
                          static_cast<xcb_atom_t>(x11::atom(property)), static_cast<xcb_atom_t>(type), 0, 1 << 16)
      .sequence;
}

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

std::vector<long> readProperty32(Display* dpy, Window w, const char* property, Atom type) {
  unsigned request = askProperty(dpy, w, property, type);
  return takeProperty32(dpy, request, type);
}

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

namespace {

// A ClientMessage of WM_PROTOCOLS, format 32, whose first item is `protocol`.
bool isProtocol(const xcb_generic_event_t& ev, const char* protocol) {
  if (x11::events::type(ev) != XCB_CLIENT_MESSAGE) return false;
  const auto& m = reinterpret_cast<const xcb_client_message_event_t&>(ev);
  return m.type == x11::atom("WM_PROTOCOLS") && m.format == 32 && m.data.data32[0] == x11::atom(protocol);
}

}  // namespace

bool isDeleteRequest(const xcb_generic_event_t& ev) { return isProtocol(ev, "WM_DELETE_WINDOW"); }

bool isPing(const xcb_generic_event_t& ev) { return isProtocol(ev, "_NET_WM_PING"); }

bool answerPing(Display* dpy, const xcb_generic_event_t& ev) {
  if (!isPing(ev)) return false;
  auto reply = reinterpret_cast<const xcb_client_message_event_t&>(ev);
  const auto root = static_cast<xcb_window_t>(DefaultRootWindow(dpy));
  reply.response_type = XCB_CLIENT_MESSAGE;
  reply.window = root;
  xcb_send_event(XGetXCBConnection(dpy), 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&reply));
  return true;
}

}  // namespace rt::x11detail
