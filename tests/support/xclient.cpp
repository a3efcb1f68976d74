// The test's own X client. Everything here is synchronous (XSync after
// requests) so that what a test reads reflects what it just did.

#include "tests/support/xclient.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>

#include <map>
#include <sstream>
#include <thread>

#include "tests/support/wait.h"

namespace test {
namespace {

// A channel of `bits` bits as 8: a narrower one widened by repeating its
// top bits, the way a 16-bit screen's colours are shown at 8 bits per
// channel; a wider one (10 bits at depth 30) keeps its top 8 bits.
std::uint32_t widen(unsigned long v, int bits) {
  // A 10-bit 0x3FF becomes 0xFF here, and at exactly 8 bits the shift is by 0, so the value passes
  // through unchanged.
  if (bits >= 8) return static_cast<std::uint32_t>(v >> (bits - 8));
  std::uint32_t out = static_cast<std::uint32_t>(v << (8 - bits));
  // For a 5-bit channel, 0x1F gives 0xF8 | 0x07 = 0xFF and 0x10 gives 0x80 | 0x04 = 0x84. Without
  // the repeated bits, full white would read back as 0xF8.
  return out | (out >> bits);
}

// An 8-bit channel as the screen holds it in `bits` (up to 16) bits:
// truncated to a narrower channel, or widened with its top bits repeated
// below (0xFF at depth 30 is 0x3FF).
unsigned long fit(unsigned long c, int bits) {
  if (bits <= 8) return c >> (8 - bits);
  // At 10 bits, 0x80 becomes 0x200 | 0x02 = 0x202. Above 16 bits the right shift would be by a
  // negative count, hence the limit.
  return c << (bits - 8) | c >> (16 - bits);
}

// Position of the lowest set bit: 0xF800 gives 11. Testing the mask itself ends the loop for a
// zero mask, which gives 0.
int shiftOf(unsigned long mask) { int s = 0; while (mask && !((mask >> s) & 1)) ++s; return s; }
// Counts the unbroken run of ones that starts at the lowest set bit, so 0x07E0 gives 6 and a zero
// mask gives 0.
int widthOf(unsigned long mask) { int b = 0; while ((mask >> (shiftOf(mask) + b)) & 1) ++b; return b; }

}  // namespace

std::uint32_t Masks::expand(unsigned long pixel) const {
  std::uint32_t out = 0;
  // Red goes first because each later channel pushes the earlier ones up 8 bits. With 5-6-5 masks,
  // 0xF800 comes out as 0xFF0000.
  for (unsigned long mask : {red, green, blue})
    out = out << 8 | widen((pixel & mask) >> shiftOf(mask), widthOf(mask));
  return out;
}

unsigned long Masks::pixel(std::uint32_t rgb) const {
  unsigned long out = 0;
  int i = 0;
  for (unsigned long mask : {red, green, blue}) {
    // The shift runs 16, 8, 0 as i counts up, in step with the red, green, blue order of the
    // masks.
    unsigned long c = (rgb >> (16 - 8 * i++)) & 0xFF;
    // With 5-6-5 masks, 0x808080 gives 0x8000 | 0x0400 | 0x0010 = 0x8410.
    out |= (fit(c, widthOf(mask)) << shiftOf(mask)) & mask;
  }
  return out;
}

unsigned long Masks::nearest(std::uint32_t rgb) const {
  unsigned long out = 0;
  int i = 0;
  for (unsigned long mask : {red, green, blue}) {
    // `top` is the channel's highest level, 7 for a 3-bit mask.
    const unsigned long c = (rgb >> (16 - 8 * i++)) & 0xFF, top = (1ul << widthOf(mask)) - 1;
    // Adding 127 before dividing by 255 rounds to the nearest level instead of down. On 3 bits, 31
    // gives (217 + 127) / 255 = 1, where pixel() would truncate it to 0.
    out |= (((c * top + 127) / 255) << shiftOf(mask)) & mask;
  }
  return out;
}

Masks XClient::masks() {
  Visual* v = DefaultVisual(dpy_, DefaultScreen(dpy_));
  return {v->red_mask, v->green_mask, v->blue_mask};
}

// A test reads windows that may go away under it; an X error must fail the
// read, not end the test process (Xlib's default handler exits).
int ignoreError(Display*, XErrorEvent*) { return 0; }

// A test may kill the server under its own client; the connection is then
// dead, but the test goes on (Xlib would exit the process).
// Both handlers are needed: Xlib's default I/O error handler exits itself.
void keepGoing(Display*, void*) {}
int lostServer(Display*) { return 0; }

// A failed open leaves dpy_ null. The other methods use it unchecked, so callers must test ok()
// first.
XClient::XClient(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
  // This handler and the next apply to the whole process, not just to this connection; the exit
  // handler below belongs to one display, so it can be set only once that display is open.
  XSetErrorHandler(ignoreError);
  XSetIOErrorHandler(lostServer);
  if (dpy_) XSetIOErrorExitHandler(dpy_, keepGoing, nullptr);
}

XClient::~XClient() {
  if (dpy_) XCloseDisplay(dpy_);
}

// Gives an empty list both for a window without children and for one that is gone.
std::vector<Window> XClient::children(Window w) {
  Window root, parent, *kids = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (XQueryTree(dpy_, w, &root, &parent, &kids, &n)) {
    out.assign(kids, kids + n);
    if (kids) XFree(kids);
  }
  return out;
}

// Gives an empty string when the window is gone, the property is absent or its format is not 8.
// The length asked for counts 32-bit units, so up to 256 KiB is read.
std::string XClient::property(Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, name, False), 0, 1 << 16, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

std::vector<long> XClient::cardinals(Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(dpy_, w, XInternAtom(dpy_, name, False), 0, 1 << 20, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    if (format == 32) {
      // Xlib hands over format-32 items as an array of long, even where long is 64 bits, so
      // reading them as 32-bit integers would split each item.
      const long* v = reinterpret_cast<const long*>(data);
      out.assign(v, v + count);
    }
    XFree(data);
  }
  return out;
}

Window XClient::transientFor(Window w) {
  Window owner = None;
  XGetTransientForHint(dpy_, w, &owner);
  return owner;
}

std::vector<Window> XClient::findByTitle(const std::string& title) {
  std::vector<Window> found;
  // A std::function, because the lambda has to call itself by name. Starting at depth 0 and
  // descending while depth is below 3, it looks at four levels beneath the root, and never inside
  // a window that matched.
  std::function<void(Window, int)> walk = [&](Window w, int depth) {
    for (Window c : children(w)) {
      if (property(c, "_NET_WM_NAME") == title || property(c, "WM_NAME") == title) found.push_back(c);
      else if (depth < 3) walk(c, depth + 1);  // inside a window manager's frame
    }
  };
  walk(DefaultRootWindow(dpy_), 0);
  return found;
}

Geometry XClient::geometry(Window w) {
  Geometry g;
  XWindowAttributes a;
  // A window that is gone yields the default Geometry: all zeros and not mapped.
  if (!XGetWindowAttributes(dpy_, w, &a)) return g;
  Window child;
  // The position in the attributes is relative to the parent, which may be a frame, so the
  // window's own origin is translated to the root instead.
  XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &g.x, &g.y, &child);
  g.width = a.width;
  g.height = a.height;
  // IsViewable also requires every ancestor to be mapped, so a mapped window inside an unmapped
  // frame does not count.
  g.mapped = a.map_state == IsViewable;
  return g;
}

Window XClient::waitForTitle(const std::string& title, std::chrono::milliseconds timeout) {
  return waitForTitle(title, 0, timeout);
}

// A pid of 0 accepts any process. The result is None when the deadline passes without a match.
Window XClient::waitForTitle(const std::string& title, pid_t pid, std::chrono::milliseconds timeout) {
  Window found = None;
  waitUntil(
      [&] {
        for (Window w : findByTitle(title))
          if ((pid == 0 || cardinals(w, "_NET_WM_PID") == std::vector<long>{pid}) && geometry(w).mapped) {
            found = w;
            return true;
          }
        return false;
      },
      timeout);
  return found;
}

Window XClient::topLevel(Window w) {
  const Window rootWindow = DefaultRootWindow(dpy_);
  for (;;) {
    Window root, parent, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy_, w, &root, &parent, &kids, &n)) return None;
    if (kids) XFree(kids);
    // The parent is None only when `w` is the root itself, which is then returned.
    if (parent == rootWindow || parent == None) return w;
    w = parent;
  }
}

// For a destroyed window the server answers with an error; ignoreError swallows it and the call
// returns 0.
bool XClient::exists(Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(dpy_, w, &a) != 0;
}

bool XClient::waitGone(Window w, std::chrono::milliseconds timeout) {
  return waitUntil([&] { return !exists(w); }, timeout);
}

Window XClient::keep(Window w) {
  // The frame is looked up now, because once `w` is destroyed its parent can no longer be asked
  // for.
  if (w != None) kept_.push_back(topLevel(w));
  return w;
}

// The deadline applies to each window separately, so several that linger add up their waits.
std::vector<Window> XClient::waitKeptGone() {
  std::vector<Window> left;
  for (Window w : kept_)
    if (!waitGone(w)) left.push_back(w);
  kept_.clear();
  return left;
}

bool XClient::waitForFocus(Window w) {
  return waitUntil([&] {
    Window focus;
    int revert;
    XGetInputFocus(dpy_, &focus, &revert);
    return focus == w;
  });
}

namespace {

struct Pong {
  Window window;
  long stamp;
};

// Matches on the stamp and window that ping() sent, which the answer carries back. Xlib runs this
// predicate with the display locked, so it must not call Xlib itself.
Bool isPong(Display*, XEvent* ev, XPointer arg) {
  const auto* want = reinterpret_cast<const Pong*>(arg);
  return ev->type == ClientMessage && ev->xclient.data.l[1] == want->stamp &&
                 static_cast<Window>(ev->xclient.data.l[2]) == want->window
             ? True
             : False;
}

}  // namespace

bool XClient::ping(Window w) {
  // Shared by all clients and raised for each ping, so a late answer to an earlier ping cannot
  // pass for the current one.
  static long stamp = 1000;
  const Window root = DefaultRootWindow(dpy_);
  // The answer goes to the root for the window manager; a client sees it by
  // selecting the root's substructure notifications.
  XSelectInput(dpy_, root, SubstructureNotifyMask);
  clientMessage(w, "WM_PROTOCOLS",
                {static_cast<long>(XInternAtom(dpy_, "_NET_WM_PING", False)), ++stamp, static_cast<long>(w)});
  Pong want{w, stamp};
  XEvent got;
  bool answered = waitUntil([&] {
    // The sync brings in whatever the server has sent; the check then removes only a matching
    // event from the queue.
    XSync(dpy_, False);
    return XCheckIfEvent(dpy_, &got, isPong, reinterpret_cast<XPointer>(&want)) == True;
  });
  XSelectInput(dpy_, root, NoEventMask);
  XSync(dpy_, True);  // and drop the notifications gathered meanwhile
  return answered;
}

std::string XClient::describeWindows() {
  std::ostringstream out;
  std::function<void(Window, int)> walk = [&](Window w, int depth) {
    for (Window c : children(w)) {
      std::string title = property(c, "_NET_WM_NAME");
      if (title.empty()) title = property(c, "WM_NAME");
      Geometry g = geometry(c);
      // Applies only at the top level: inside a frame, untitled and unmapped windows are still
      // listed.
      if (title.empty() && !g.mapped && depth == 0) continue;  // unused helper windows
      std::vector<long> pid = cardinals(c, "_NET_WM_PID");
      out << std::string(static_cast<size_t>(2 + 2 * depth), ' ') << "0x" << std::hex << c << std::dec << " \""
          << title << "\" pid " << (pid.empty() ? 0 : pid[0]) << " " << g.width << "x" << g.height << "+" << g.x
          << "+" << g.y << (g.mapped ? " viewable" : " not viewable") << "\n";
      if (title.empty() && depth < 3) walk(c, depth + 1);  // inside a window manager's frame
    }
  };
  walk(DefaultRootWindow(dpy_), 0);
  return out.str();
}

std::vector<std::uint32_t> XClient::grab(int x, int y, int width, int height) {
  std::vector<std::uint32_t> out;
  // The screen's size now (RandR may have changed it since we connected).
  Window root;
  int rx, ry;
  unsigned sw = 0, sh = 0, border, depth;
  XGetGeometry(dpy_, DefaultRootWindow(dpy_), &root, &rx, &ry, &sw, &sh, &border, &depth);
  // XGetImage fails for a rectangle that reaches outside the screen, so such a request returns an
  // empty vector. If the size query failed, sw and sh are still 0 and every rectangle is refused.
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || unsigned(x + width) > sw || unsigned(y + height) > sh) return out;
  XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!img) return out;
  out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  if (colormapped()) {
    out = coloursOfCells(img);
  } else {
    const Masks m{img->red_mask, img->green_mask, img->blue_mask};
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i) out.push_back(m.expand(XGetPixel(img, i, j)));
  }
  XDestroyImage(img);
  return out;
}

PixmapImage XClient::readPixmap(Pixmap p) {
  PixmapImage out;
  Window root;
  int x, y;
  unsigned w = 0, h = 0, border, depth = 0;
  if (!XGetGeometry(dpy_, p, &root, &x, &y, &w, &h, &border, &depth)) return out;
  XImage* img = XGetImage(dpy_, p, 0, 0, w, h, AllPlanes, ZPixmap);
  if (!img) return out;
  out = {static_cast<int>(w), static_cast<int>(h), static_cast<int>(depth), {}};
  // An image read from a pixmap has no visual to supply channel masks, so the default visual's are
  // used, unlike in grab().
  const Masks m = masks();
  for (unsigned j = 0; j < h; ++j)
    for (unsigned i = 0; i < w; ++i) {
      unsigned long v = XGetPixel(img, static_cast<int>(i), static_cast<int>(j));
      out.pixels.push_back(depth == 1 ? static_cast<std::uint32_t>(v) : m.expand(v));
    }
  XDestroyImage(img);
  return out;
}

bool XClient::colormapped() {
  const int c = DefaultVisual(dpy_, DefaultScreen(dpy_))->c_class;
  return c != TrueColor && c != DirectColor;
}

// Pixels that are cells of the default colormap, as their colours (each
// cell asked for once).
std::vector<std::uint32_t> XClient::coloursOfCells(XImage* img) {
  // Three passes: collect the distinct pixel values, look up all their colours in one request,
  // then map each pixel. Asking per pixel would cost a round trip each.
  std::map<unsigned long, std::uint32_t> colours;
  for (int j = 0; j < img->height; ++j)
    for (int i = 0; i < img->width; ++i) colours[XGetPixel(img, i, j)] = 0;
  std::vector<XColor> cells;
  for (const auto& entry : colours) {
    XColor cell{};
    cell.pixel = entry.first;
    cells.push_back(cell);
  }
  XQueryColors(dpy_, DefaultColormap(dpy_, DefaultScreen(dpy_)), cells.data(), static_cast<int>(cells.size()));
  // Colormap channels are 16 bits wide; the high byte is kept, so 0xFFFF becomes 0xFF.
  for (const XColor& c : cells)
    colours[c.pixel] = static_cast<std::uint32_t>(c.red >> 8) << 16 | static_cast<std::uint32_t>(c.green >> 8) << 8 |
                       static_cast<std::uint32_t>(c.blue >> 8);
  std::vector<std::uint32_t> out;
  for (int j = 0; j < img->height; ++j)
    for (int i = 0; i < img->width; ++i) out.push_back(colours[XGetPixel(img, i, j)]);
  return out;
}

void XClient::close(Window w) {
  clientMessage(w, "WM_PROTOCOLS", {static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False)), CurrentTime});
}

void XClient::iconify(Window w) { clientMessage(w, "WM_CHANGE_STATE", {IconicState}, true); }

void XClient::clientMessage(Window w, const char* type, std::initializer_list<long> data, bool toWindowManager) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy_, type, False);
  ev.xclient.format = 32;
  int i = 0;
  // A format-32 message holds five items, so `data` must not be longer; those not given stay 0
  // from the initialiser.
  for (long item : data) ev.xclient.data.l[i++] = item;
  // The root is only the destination: the event's window field still names `w`. The redirect mask
  // reaches the window manager, while an empty mask delivers to the client that created `w`.
  if (toWindowManager)
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  else
    XSendEvent(dpy_, w, False, NoEventMask, &ev);
  XSync(dpy_, False);
}

void XClient::expose(Window w) {
  // A width and height of 0 extend the area to the window's far edges, and the final True asks for
  // Expose events.
  XClearArea(dpy_, w, 0, 0, 0, 0, True);
  XSync(dpy_, False);
}

bool XClient::key(Window to, unsigned long keysym) {
  if (!waitForFocus(to)) return false;
  KeyCode code = XKeysymToKeycode(dpy_, keysym);
  XTestFakeKeyEvent(dpy_, code, True, 0);
  XTestFakeKeyEvent(dpy_, code, False, 0);
  XSync(dpy_, False);
  return true;
}

void XClient::click(int rootX, int rootY) {
  // Screen -1 means the one the pointer is on. The pointer moves first, so the press goes to
  // whatever window lies at that point.
  XTestFakeMotionEvent(dpy_, -1, rootX, rootY, 0);
  XTestFakeButtonEvent(dpy_, 1, True, 0);
  XTestFakeButtonEvent(dpy_, 1, False, 0);
  XSync(dpy_, False);
}

bool XClient::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // The qualification is needed: an unqualified call would find this member and recurse.
  return test::waitUntil(done, timeout);
}

// Returns -1 when the clients cannot be queried, and 0 when none of them owns `w`.
int xResources(Display* dpy, Window w) {
  int count = 0, n = 0;
  XResClient* clients = nullptr;
  if (!XResQueryClients(dpy, &n, &clients)) return -1;
  for (int i = 0; i < n; ++i) {
    // A client's ids share its base and differ only in the mask bits. With base 0x400000 and mask
    // 0x1FFFFF, window 0x400007 reduces to 0x400000 and matches.
    if ((w & ~clients[i].resource_mask) != clients[i].resource_base) continue;
    XResType* types = nullptr;
    int t = 0;
    XResQueryClientResources(dpy, clients[i].resource_base, &t, &types);
    for (int j = 0; j < t; ++j) count += static_cast<int>(types[j].count);
    XFree(types);
  }
  XFree(clients);
  return count;
}

}  // namespace test
