// The run time over Xlib. Forms are top-level windows and picture controls
// their child windows, all on the process's one X connection (platform/x11),
// which the drawing layer shares. The loop blocks in XNextEvent and turns
// X events into the program's events:
//
//   MapNotify of a form, the first time   Resize (the one on first show)
//   _NET_FRAME_EXTENTS set on a form      nothing: the form is centred again
//   mapped with its frame unknown         with its frame (once)
//   ConfigureNotify with a new size       Resize
//   Expose of a picture, end of a burst   Paint (once per burst)
//   WM_DELETE_WINDOW on a form            the program ends with status 0
//   DestroyNotify of a form               the same: another client destroyed
//                                         it (xdotool windowclose, a kill)
//
// Every event goes to the connection first (x11::noteEvent), which keeps
// the screen's size current for the drawing layer. The windows made here
// are registered with the connection (x11::track), which follows their
// geometry from the events as they are read, so the drawing layer finds
// where they are without a round trip.
//
// Message boxes are in x11_msgbox.cpp; desktop queries in x11_desktop.cpp;
// the icon properties in x11_icon.cpp.

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/com/raise.h"
#include "platform/runtime/text.h"
#include "platform/runtime/x11_desktop.h"
#include "platform/runtime/x11_icon.h"
#include "platform/runtime/x11_msgbox.h"
#include "platform/runtime/x11_start.h"
#include "platform/utf/utf.h"
#include "platform/x11/connection.h"
#include "platform/x11/windows.h"

namespace rt {
namespace {

// Lost connection: Xlib's I/O error callback must not return into Xlib, so
// the run time writes its one line and leaves at once.
void onLostConnection() {
  Display* dpy = x11::display();
  std::fprintf(stderr, "brackenfell: lost the connection to the X server %s\n", dpy ? DisplayString(dpy) : "");
  std::_Exit(kExitLost);
}

class X11Backend final : public Backend {
 public:
  explicit X11Backend(Display* dpy) : dpy_(dpy), screen_(DefaultScreen(dpy)), root_(RootWindow(dpy, screen_)) {}

  ~X11Backend() override {
    for (auto it = windows_.begin(); it != windows_.end(); it = windows_.begin()) destroyWindow(static_cast<HWND>(it->first));
    x11::close();
  }

  // Xft.dpi, as the message box reads it.
  double resolution() override { return x11detail::resourceDpi(dpy_); }

  HWND createForm(const FormDesign& design) override {
    Record r;
    r.form = true;
    r.width = std::max(1, design.clientWidth);
    r.height = std::max(1, design.clientHeight);
    r.className = design.className;
    XSetWindowAttributes a{};
    a.background_pixel = formBackground();
    a.event_mask = StructureNotifyMask | PropertyChangeMask;
    a.bit_gravity = NorthWestGravity;
    Window w = XCreateWindow(dpy_, root_, 0, 0, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), 0,
                             CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask | CWBitGravity, &a);
    x11detail::setTitle(dpy_, w, utf::toUtf8(design.caption));
    x11detail::setCitizenProperties(dpy_, w, design.className, "_NET_WM_WINDOW_TYPE_NORMAL");
    r.icon = std::make_unique<x11detail::WindowIcon>(dpy_, w, design.icons);
    icons_ = design.icons;
    x11::track(w, root_, 0, 0, r.width, r.height, 0);
    // Where to centre it and the frame's size are asked for now and
    // collected when the form is shown: the questions travel with Load's.
    r.monitorQuery = x11detail::MonitorQuery(dpy_);
    r.frameQuery = x11detail::FrameQuery(dpy_, w);
    x11::setHidden(w, true);
    windows_[w] = std::move(r);
    return static_cast<HWND>(w);
  }

  HWND createPicture(HWND parent, const PictureDesign& d) override {
    Record r;
    r.parent = static_cast<Window>(parent);
    r.width = d.width;
    r.height = d.height;
    r.hidden = d.width == 0 || d.height == 0;
    XSetWindowAttributes a{};
    a.background_pixmap = None;  // nothing cleared under the program's drawing
    // Structure events too, so the connection knows where the control is
    // (x11::track) without asking the server.
    a.event_mask = ExposureMask | StructureNotifyMask;
    const int width = std::max(1, d.width), height = std::max(1, d.height);
    Window w = XCreateWindow(dpy_, r.parent, d.left, d.top, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixmap | CWEventMask, &a);
    x11::track(w, r.parent, d.left, d.top, width, height, 0);
    // A control added to a form that is already up shows at once.
    const bool map = !r.hidden && shown(r.parent);
    windows_[w] = std::move(r);
    if (map) XMapWindow(dpy_, w);
    x11::setHidden(w, !map);
    return static_cast<HWND>(w);
  }

  void destroyWindow(HWND handle) override {
    auto w = static_cast<Window>(handle);
    auto gone = windows_.extract(w);  // its icon is freed after the window
    if (gone.empty()) return;
    release(w, gone.mapped());
    forget(w);
    x11::untrack(w);
    XDestroyWindow(dpy_, w);
    XFlush(dpy_);
  }

  void clientSize(HWND form, int& width, int& height) override {
    auto it = windows_.find(static_cast<Window>(form));
    width = it == windows_.end() ? 0 : it->second.width;
    height = it == windows_.end() ? 0 : it->second.height;
  }

  // X has no zero-size windows: a control sized to zero keeps its last real
  // size in X and is unmapped, and is mapped again when it grows.
  void setSize(HWND control, int width, int height) override {
    auto it = windows_.find(static_cast<Window>(control));
    if (it == windows_.end()) return;
    Record& r = it->second;
    r.width = width;
    r.height = height;
    if (width == 0 || height == 0) {
      if (!r.hidden) XUnmapWindow(dpy_, it->first);
      r.hidden = true;
      x11::setHidden(it->first, true);
    } else {
      XResizeWindow(dpy_, it->first, static_cast<unsigned>(width), static_cast<unsigned>(height));
      x11::resized(it->first, width, height);  // what is drawn from now on sees the new size
      if (r.hidden && (r.parent == None || shown(r.parent))) {
        XMapWindow(dpy_, it->first);
        x11::setHidden(it->first, false);
      }
      r.hidden = false;
    }
    // NOTE: flushed now so that the drawing layer's next request (it shares
    // the connection) is ordered after the resize.
    XFlush(dpy_);
  }

  void showCentred(HWND handle) override {
    auto w = static_cast<Window>(handle);
    auto it = windows_.find(w);
    if (it == windows_.end()) return;
    Record& r = it->second;
    x11detail::Rect monitor = r.monitorQuery.collect();
    x11detail::Extents frame = r.frameQuery.collect(x11detail::kFrameExtentsTimeout);
    r.monitor = monitor;
    r.frameKnown = frame.left || frame.right || frame.top || frame.bottom || !r.frameQuery.windowManager();
    int x = 0, y = 0;
    x11detail::centreOn(monitor, monitor, r.width, r.height, frame, x, y);
    XMoveWindow(dpy_, w, x, y);
    XSizeHints hints{};
    hints.flags = PPosition | PSize | PWinGravity;
    hints.x = x;
    hints.y = y;
    hints.width = r.width;
    hints.height = r.height;
    hints.win_gravity = NorthWestGravity;
    XSetWMNormalHints(dpy_, w, &hints);
    for (auto& [id, child] : windows_) {
      if (child.parent != w || child.hidden) continue;
      XMapWindow(dpy_, id);
      x11::setHidden(id, false);
    }
    r.mapRequested = true;
    XMapWindow(dpy_, w);
    x11::setHidden(w, false);
    XFlush(dpy_);
  }

  int messageBox(HWND owner, std::u16string_view prompt, int style, std::u16string_view title) override {
    auto it = windows_.find(static_cast<Window>(owner));
    std::string className = it != windows_.end() ? it->second.className : std::string("Brackenfell");
    return x11detail::showMessageBox(dpy_, static_cast<Window>(owner), prompt, style, title, className, icons_);
  }

  // The executable's directory, its bytes kept exactly: a `\` in a folder's
  // name and each byte that is not UTF-8 come as lone surrogates
  // (utf::fromBytes), which the drawing layer's path conversion turns back
  // into those bytes, while a `\` the program appends is a separator. When
  // the directory cannot be known (no /proc), App.Path raises: no other
  // folder, such as the working directory, stands in for it.
  std::u16string appPath() override {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) {
      const char* why = n < 0 ? std::strerror(errno) : "the path is too long";
      std::fprintf(stderr, "brackenfell: App.Path: the program's directory cannot be known: /proc/self/exe: %s\n", why);
      throw com::Failure(com::E_FAIL, "App.Path");
    }
    return utf::fromBytes(detail::directoryOf(std::string_view(buf, static_cast<std::size_t>(n))), "\\");
  }

  void loop() override {
    while (!events().ended()) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (!x11::noteEvent(ev)) handle(ev);
    }
  }

 private:
  struct Record {
    Window parent = None;  // None for a form
    bool form = false;
    int width = 0, height = 0;  // client size; for a control, the program's size
    bool hidden = false;        // a control with a zero side: unmapped
    bool mapRequested = false;  // form: shown by the program
    bool mappedOnce = false;    // form: the first MapNotify came
    bool frameKnown = false;    // form: centred knowing the frame (or there is none)
    bool moveAwaited = false;   // form: centred again, the move not yet reported
    bool paintedBeforeMove = false;  // form: a control painted while it was awaited
    struct { int x = 0, y = 0; } moveTo;  // form: root place of the client area asked for
    x11detail::Rect monitor;    // form: where it was centred
    x11detail::MonitorQuery monitorQuery;  // form: asked for at creation
    x11detail::FrameQuery frameQuery;      // form: asked for at creation
    std::string className;
    std::unique_ptr<x11detail::WindowIcon> icon;  // form: its icon pixmaps
  };

  // The window manager did not say before the map how big its frame would
  // be; once the window is framed it says, so centre the frame again, once.
  // Some say it only after the window is mapped: then this runs again when
  // they set the frame's size.
  void recentre(Window w, Record& r) {
    x11detail::Extents frame = x11detail::frameExtents(dpy_, w);
    if (!frame.left && !frame.right && !frame.top && !frame.bottom) return;
    r.frameKnown = true;
    int x = 0, y = 0;
    x11detail::centreOn(r.monitor, r.monitor, r.width, r.height, frame, x, y);
    XMoveWindow(dpy_, w, x, y);
    XFlush(dpy_);
    // A blit's destination is a control's screen rectangle as the program
    // read it (GetWindowRect), and the drawing layer puts the pixels into
    // the control at that rectangle less the control's screen place as it
    // finds it in the Blt: both as the connection knows them from the
    // events read so far. Should this move's report be read between the two
    // (a Blt waits for the server, and reads what has come meanwhile), the
    // picture lands in the control shifted by the move, and nothing exposes
    // it again: the server moves a window's pixels with it. So the loop
    // waits here for the report (other events stay queued), and the map's
    // Resize and the exposures behind it are handled after it. When it does
    // not come in time, moveReported has the controls exposed again once it
    // comes, if a Paint ran meanwhile.
    r.moveTo = {x + frame.left, y + frame.top};
    r.moveAwaited = !x11detail::awaitMove(dpy_, w, r.moveTo.x, r.moveTo.y, x11detail::kFrameExtentsTimeout);
  }

  // The report of a move that came too late: whatever was painted before it
  // is drawn again at the window's new place.
  void moveReported(Window w, Record& r, const XConfigureEvent& ev) {
    if (!r.moveAwaited || !ev.send_event || ev.x != r.moveTo.x || ev.y != r.moveTo.y) return;
    r.moveAwaited = false;
    if (!r.paintedBeforeMove) return;
    r.paintedBeforeMove = false;
    for (auto& [id, child] : windows_)
      if (child.parent == w && !child.hidden) XClearArea(dpy_, id, 0, 0, 0, 0, True);
    XFlush(dpy_);
  }

  // Drops the records of window `w` and its children.
  void forget(Window w) {
    for (auto it = windows_.begin(); it != windows_.end();) {
      if (it->first != w && it->second.parent != w) {
        ++it;
        continue;
      }
      release(it->first, it->second);
      it = windows_.erase(it);
    }
  }

  // What a window's record leaves behind when it goes: the questions asked
  // for it and not collected, its hidden mark.
  static void release(Window id, Record& r) {
    r.monitorQuery.drop();
    r.frameQuery.drop();
    x11::setHidden(id, false);
  }

  // Another client destroyed the form, and with it its controls: they are
  // forgotten, so that nothing is asked of them again, and the program ends
  // as if the form had been closed.
  void formDestroyed(Window form) {
    forget(form);
    events().close(static_cast<HWND>(form));
  }

  bool shown(Window form) const {
    auto it = windows_.find(form);
    return it != windows_.end() && it->second.mapRequested;
  }

  void handle(XEvent& ev) {
    auto it = windows_.find(ev.xany.window);
    if (it == windows_.end()) return;
    Record& r = it->second;
    Window w = it->first;
    switch (ev.type) {
      case MapNotify:
        if (r.form && !r.mappedOnce) {
          r.mappedOnce = true;
          if (!r.frameKnown) recentre(w, r);
          events().resize(static_cast<HWND>(w));
        }
        break;
      case ConfigureNotify:
        if (r.form) moveReported(w, r, ev.xconfigure);
        if (r.form && (ev.xconfigure.width != r.width || ev.xconfigure.height != r.height)) {
          r.width = ev.xconfigure.width;
          r.height = ev.xconfigure.height;
          if (r.mappedOnce) events().resize(static_cast<HWND>(w));
        }
        break;
      case Expose:
        if (!r.form && ev.xexpose.count == 0) {
          // One Paint per burst: later exposures already queued for this
          // window are covered by the same repaint.
          XEvent more;
          while (XCheckTypedWindowEvent(dpy_, w, Expose, &more)) {
          }
          if (auto form = windows_.find(r.parent); form != windows_.end() && form->second.moveAwaited)
            form->second.paintedBeforeMove = true;
          events().paint(static_cast<HWND>(w));
        }
        break;
      case PropertyNotify:
        if (r.form && r.mappedOnce && !r.frameKnown && ev.xproperty.state == PropertyNewValue &&
            ev.xproperty.atom == x11::atom("_NET_FRAME_EXTENTS"))
          recentre(w, r);
        break;
      case ClientMessage:
        if (r.form && x11detail::isDeleteRequest(ev))
          events().close(static_cast<HWND>(w));
        else
          x11detail::answerPing(dpy_, ev);
        break;
      case DestroyNotify:
        if (r.form && ev.xdestroywindow.window == w) formDestroyed(w);
        break;
      default:
        break;
    }
  }

  // The form's light grey, never freed (it goes with the connection).
  unsigned long formBackground() {
    constexpr x11detail::Rgb grey{0xF0, 0xF0, 0xF0};
    std::vector<unsigned long> kept;  // an allocated grey is kept
    return x11detail::defaultPixel(dpy_, grey, kept).value_or(WhitePixel(dpy_, screen_));
  }

  Display* dpy_;
  int screen_;
  Window root_;
  std::map<Window, Record> windows_;
  std::vector<IconImage> icons_;  // the program's icon: its form's, shown on message boxes too
};

}  // namespace

std::unique_ptr<Backend> makeX11Backend() {
  Display* dpy = x11::display();
  if (!dpy) {
    std::fprintf(stderr, "brackenfell: %s\n", x11::openError().c_str());
    return nullptr;
  }
  x11::setLostHandler(onLostConnection);
  return std::make_unique<X11Backend>(dpy);
}

}  // namespace rt
