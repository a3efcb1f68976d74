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
#include <iterator>

#include "platform/runtime/x11_desktop.h"
#include "platform/utf/utf.h"
#include "platform/x11/connection.h"
#include "platform/x11/events.h"

namespace rt::x11detail {

// Sends the request without waiting and returns its sequence number, so several can be under way
// for one round trip, as FrameQuery::collect does with its two. The number must then go to
// takeProperty32 or dropProperty. The length limit counts 32-bit units, so at most 65536 items
// come back and a longer value is cut there.
unsigned askProperty(Display* dpy, Window w, const char* property, Atom type) {
  return xcb_get_property(XGetXCBConnection(dpy), 0, static_cast<xcb_window_t>(w),
                          static_cast<xcb_atom_t>(x11::atom(property)), static_cast<xcb_atom_t>(type), 0, 1 << 16)
      .sequence;
}

// Blocks until the reply is in. A missing property, another type or format and a failed request
// all give the empty vector, so callers cannot tell them apart. Items are widened unsigned: where
// long has 64 bits, 0xFFFFFFFF arrives as 4294967295, not -1.
std::vector<long> takeProperty32(Display* dpy, unsigned& request, Atom type) {
  std::vector<long> out;
  if (request == 0) return out;
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* r = xcb_get_property_reply(XGetXCBConnection(dpy), {request}, &error);
  // Zero marks the request as spent, so a later take or drop of the same variable does nothing.
  request = 0;
  std::free(error);
  if (r && r->format == 32 && r->type == type) {
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    // The value length is in bytes: the four frame extents take 16 bytes, and 16 / 4 gives four
    // items.
    out.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  return out;
}

// A reply nobody collects would stay in XCB's memory, so a request that is no longer wanted has to
// be discarded here.
void dropProperty(Display* dpy, unsigned& request) {
  if (request != 0) xcb_discard_reply(XGetXCBConnection(dpy), request);
  request = 0;
}

std::vector<long> readProperty32(Display* dpy, Window w, const char* property, Atom type) {
  unsigned request = askProperty(dpy, w, property, type);
  return takeProperty32(dpy, request, type);
}

// Reads the resource string Xlib fetched when the display was opened, so a later change on the
// server is not seen. A value of 1000 gives 480 and 10 gives 24, while "abc" or -5 leaves the
// default 96.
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
    // An end pointer that has not moved means no number was read. The finite test has to precede
    // the clamp, which would turn infinity into 480 and let NaN through.
    if (end != value.addr && std::isfinite(read) && read > 0) dpi = std::clamp(read, kMin, kMax);
  }
  // value.addr points into the database, so the number must be parsed before this.
  XrmDestroyDatabase(db);
  return dpi;
}

// The count is in items of `format` bits, not bytes. Format 32 data must be an array of 32-bit
// integers, unlike XChangeProperty, which takes longs. Any former value is replaced whole.
void changeProperty(Display* dpy, Window w, Atom property, Atom type, int format, const void* data,
                    std::size_t count) {
  xcb_change_property(XGetXCBConnection(dpy), XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(w),
                      static_cast<xcb_atom_t>(property), static_cast<xcb_atom_t>(type), static_cast<std::uint8_t>(format),
                      static_cast<std::uint32_t>(count), data);
}

void setWmHints(Display* dpy, Window w, const XWMHints& h) {
  // ICCCM's WM_HINTS: nine 32-bit items in this order.
  const std::uint32_t items[] = {
      static_cast<std::uint32_t>(h.flags),       static_cast<std::uint32_t>(h.input),
      static_cast<std::uint32_t>(h.initial_state), static_cast<std::uint32_t>(h.icon_pixmap),
      static_cast<std::uint32_t>(h.icon_window), static_cast<std::uint32_t>(h.icon_x),
      static_cast<std::uint32_t>(h.icon_y),      static_cast<std::uint32_t>(h.icon_mask),
      static_cast<std::uint32_t>(h.window_group)};
  changeProperty(dpy, w, XA_WM_HINTS, XA_WM_HINTS, 32, items, std::size(items));
}

void setNormalHints(Display* dpy, Window w, const XSizeHints& h) {
  // ICCCM's WM_SIZE_HINTS: eighteen 32-bit items in this order.
  auto u = [](long v) { return static_cast<std::uint32_t>(v); };
  // Negative positions wrap to the same 32 bits the property carries for a signed item: -1 becomes
  // 0xFFFFFFFF.
  const std::uint32_t items[] = {u(h.flags),          u(h.x),           u(h.y),          u(h.width),
                                 u(h.height),         u(h.min_width),   u(h.min_height), u(h.max_width),
                                 u(h.max_height),     u(h.width_inc),   u(h.height_inc), u(h.min_aspect.x),
                                 u(h.min_aspect.y),   u(h.max_aspect.x), u(h.max_aspect.y), u(h.base_width),
                                 u(h.base_height),    u(h.win_gravity)};
  changeProperty(dpy, w, XA_WM_NORMAL_HINTS, XA_WM_SIZE_HINTS, 32, items, std::size(items));
}

void setTitle(Display* dpy, Window window, const std::string& utf8) {
  // ICCCM text: STRING (Latin-1) when the title fits, else COMPOUND_TEXT,
  // which carries the UTF-8 itself between the ESC % G and ESC % @ escapes.
  std::u16string wide = utf::fromUtf8(utf8);
  // One character above U+00FF switches the whole title: "Café" goes out as STRING with é as the
  // single byte 0xE9, while a title holding Ω (U+03A9) is sent escaped. Surrogate units are above
  // the limit too.
  bool latin1 = std::all_of(wide.begin(), wide.end(), [](char16_t c) { return c <= 0xFF; });
  std::string encoded;
  if (latin1)
    for (char16_t c : wide) encoded += static_cast<char>(c);
  else
    encoded = "\x1b%G" + utf8 + "\x1b%@";
  const Atom encoding = latin1 ? XA_STRING : x11::atom("COMPOUND_TEXT");
  changeProperty(dpy, window, XA_WM_NAME, encoding, 8, encoded.data(), encoded.size());
  changeProperty(dpy, window, XA_WM_ICON_NAME, encoding, 8, encoded.data(), encoded.size());

  const Atom utf8Type = x11::atom("UTF8_STRING");
  changeProperty(dpy, window, x11::atom("_NET_WM_NAME"), utf8Type, 8, utf8.data(), utf8.size());
  changeProperty(dpy, window, x11::atom("_NET_WM_ICON_NAME"), utf8Type, 8, utf8.data(), utf8.size());
}

namespace {

void setLatin1(Display* dpy, Window window, Atom property, const std::string& text) {
  changeProperty(dpy, window, property, XA_STRING, 8, text.data(), text.size());
}

}  // namespace

// The flags name the only two fields that count. As setWmHints replaces the whole property,
// further hints must be added to these and sent together.
XWMHints citizenHints() {
  XWMHints wm{};
  wm.flags = InputHint | StateHint;
  wm.input = True;
  wm.initial_state = NormalState;
  return wm;
}

void setCitizenProperties(Display* dpy, Window window, const std::string& className, const char* windowType) {
  setWmHints(dpy, window, citizenHints());
  // WM_CLASS: the instance, the program's own name as ICCCM suggests, then
  // the class, each ended by a NUL.
  const std::string instance = program_invocation_short_name;
  // The text is sent by its size, so both NULs go out: "app" and "Form" make 9 bytes.
  setLatin1(dpy, window, XA_WM_CLASS, instance + '\0' + className + '\0');
  char host[256] = "";
  // The last byte stays zero from the initialiser, so a host name cut to fit is still terminated.
  gethostname(host, sizeof host - 1);
  setLatin1(dpy, window, XA_WM_CLIENT_MACHINE, host);
  // A null locale only queries the current setting and changes nothing.
  if (const char* locale = std::setlocale(LC_CTYPE, nullptr))
    setLatin1(dpy, window, x11::atom("WM_LOCALE_NAME"), locale);

  // A process number means something only on its own host, which is why WM_CLIENT_MACHINE is set
  // with it.
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  changeProperty(dpy, window, x11::atom("_NET_WM_PID"), XA_CARDINAL, 32, &pid, 1);
  // Listing a protocol is a promise to handle its messages, which isDeleteRequest and answerPing
  // recognise.
  const std::uint32_t protocols[] = {static_cast<std::uint32_t>(x11::atom("WM_DELETE_WINDOW")),
                                     static_cast<std::uint32_t>(x11::atom("_NET_WM_PING"))};
  changeProperty(dpy, window, x11::atom("WM_PROTOCOLS"), XA_ATOM, 32, protocols, 2);
  const std::uint32_t type = static_cast<std::uint32_t>(x11::atom(windowType));
  changeProperty(dpy, window, x11::atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, &type, 1);
}

namespace {

// A ClientMessage of WM_PROTOCOLS, format 32, whose first item is `protocol`.
bool isProtocol(const xcb_generic_event_t& ev, const char* protocol) {
  if (x11::events::type(ev) != XCB_CLIENT_MESSAGE) return false;
  const auto& m = reinterpret_cast<const xcb_client_message_event_t&>(ev);
  // The format is checked before the data is read as 32-bit items.
  return m.type == x11::atom("WM_PROTOCOLS") && m.format == 32 && m.data.data32[0] == x11::atom(protocol);
}

}  // namespace

// Looks only at the kind of message; which window it is meant for is left to the caller.
bool isDeleteRequest(const xcb_generic_event_t& ev) { return isProtocol(ev, "WM_DELETE_WINDOW"); }

bool isPing(const xcb_generic_event_t& ev) { return isProtocol(ev, "_NET_WM_PING"); }

// Returns true when the event was a ping and has been answered. The answer is the same message
// with its data untouched, sent to the root window, so the window manager can match it to its
// ping. It is only queued here and leaves when the connection is flushed.
bool answerPing(Display* dpy, const xcb_generic_event_t& ev) {
  if (!isPing(ev)) return false;
  auto reply = reinterpret_cast<const xcb_client_message_event_t&>(ev);
  const auto root = static_cast<xcb_window_t>(DefaultRootWindow(dpy));
  // Set afresh because an event that came through SendEvent carries an extra high bit in its type.
  reply.response_type = XCB_CLIENT_MESSAGE;
  reply.window = root;
  xcb_send_event(XGetXCBConnection(dpy), 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&reply));
  return true;
}

}  // namespace rt::x11detail
