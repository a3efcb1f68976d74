// The run time over X. Forms are top-level windows and picture controls
// their child windows, all on the process's one X connection (platform/x11),
// which the drawing layer shares. The loop takes each event from the
// connection's queue (x11::events, over XCB's) and turns it into the
// program's events:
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
// The windows made here are registered with the connection (x11::track),
// whose one record per window follows their geometry from the events as
// they are read: the form's size, whether a window is hidden, the frame
// around the form are read from there, here and in the drawing layer, and
// kept nowhere else. A size comes only from the server's own configure
// events: another client's (SendEvent) moves at most.
//
// Message boxes are in x11_msgbox.cpp; desktop queries in x11_wm.cpp,
// x11_monitors.cpp, x11_properties.cpp and x11_colours.cpp; the icon
// properties in x11_icon.cpp.

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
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
#include "platform/x11/events.h"
#include "platform/x11/visual.h"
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
  explicit X11Backend(Display* dpy)
      : dpy_(dpy), c_(x11::xcb()), screen_(DefaultScreen(dpy)), root_(RootWindow(dpy, screen_)) {}

  ~X11Backend() override {
    for (auto it = windows_.begin(); it != windows_.end(); it = windows_.begin()) destroyWindow(static_cast<HWND>(it->first));
    x11::close();
  }

  // Xft.dpi, as the message box reads it.
  double resolution() override { return x11detail::resourceDpi(dpy_); }

  // Makes a window of the program's visual (platform/x11/visual.h), whose
  // pixels the drawing layer makes. `given` holds the values of `mask` in
  // the order of their bits; for another visual than the root's, the
  // colormap and a border pixel, which X then requires, join them.
  Window createWindow(Window parent, int x, int y, int width, int height, std::uint32_t mask,
                      std::initializer_list<std::uint32_t> given) {
    const x11::WindowVisual& v = x11::windowVisual();
    const std::uint32_t all = mask | (v.isDefault ? 0u : std::uint32_t{XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP});
    std::array<std::uint32_t, 15> values{};  // one for each of the 15 attributes
    std::size_t count = 0;
    auto next = given.begin();
    for (std::uint32_t bit = 1; bit <= XCB_CW_CURSOR; bit <<= 1) {
      if (!(all & bit)) continue;
      if (mask & bit) values[count++] = *next++;
      else values[count++] = bit == XCB_CW_COLORMAP ? static_cast<std::uint32_t>(v.colormap) : 0u;
    }
    const Window w = xcb_generate_id(c_);
    xcb_create_window(c_, v.isDefault ? std::uint8_t{XCB_COPY_FROM_PARENT} : static_cast<std::uint8_t>(v.depth),
                      static_cast<xcb_window_t>(w), static_cast<xcb_window_t>(parent), static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      v.isDefault ? XCB_COPY_FROM_PARENT : static_cast<xcb_visualid_t>(v.id), all, values.data());
    return w;
  }

  HWND createForm(const FormDesign& design) override {
    Record r;
    r.form = true;
    const int width = std::max(1, design.clientWidth), height = std::max(1, design.clientHeight);
    r.className = design.className;
    // No background either: picBox covers the client area, and where the
    // form grows ahead of it (a resize, until the program's Resize has
    // picBox follow) the server paints nothing rather than a colour that
    // flashes in a strip at every step of a drag.
    const Window w = createWindow(root_, 0, 0, width, height, XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY | XCB_CW_EVENT_MASK,
                                  {XCB_BACK_PIXMAP_NONE, XCB_GRAVITY_NORTH_WEST,
                                   XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE});
    x11detail::setTitle(dpy_, w, utf::toUtf8(design.caption));
    x11detail::setCitizenProperties(dpy_, w, design.className, "_NET_WM_WINDOW_TYPE_NORMAL");
    r.icon = std::make_unique<x11detail::WindowIcon>(dpy_, w, design.icons);
    icons_ = design.icons;
    x11::track(w, root_, 0, 0, width, height, 0);
    x11::setHidden(w, true);
    r.reported = {width, height};
    // Where to centre it and the frame's size are asked for now and
    // collected when the form is shown: the questions travel with Load's.
    r.monitorQuery = x11detail::MonitorQuery(dpy_);
    r.frameQuery = x11detail::FrameQuery(dpy_, w);
    windows_[w] = std::move(r);
    return static_cast<HWND>(w);
  }

  HWND createPicture(HWND parent, const PictureDesign& d) override {
    Record r;
    r.parent = static_cast<Window>(parent);
    r.empty = d.width == 0 || d.height == 0;
    // No background: nothing cleared under the program's drawing. Structure
    // events too, so the connection knows where the control is (x11::track)
    // without asking the server.
    const int width = std::max(1, d.width), height = std::max(1, d.height);
    const Window w = createWindow(r.parent, d.left, d.top, width, height, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK,
                                  {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY});
    x11::track(w, r.parent, d.left, d.top, width, height, 0);
    // A control added to a form that is already up shows at once.
    const bool map = !r.empty && shown(r.parent);
    windows_[w] = std::move(r);
    if (map) show(w);
    else x11::setHidden(w, true);
    return static_cast<HWND>(w);
  }

  void destroyWindow(HWND handle) override {
    auto w = static_cast<Window>(handle);
    auto gone = windows_.extract(w);  // its icon is freed after the window
    if (gone.empty()) return;
    release(gone.mapped());
    forget(w);
    x11::untrack(w);
    xcb_destroy_window(c_, static_cast<xcb_window_t>(w));
    xcb_flush(c_);
  }

  void clientSize(HWND form, int& width, int& height) override {
    const std::optional<x11::Size> size = x11::size(static_cast<Window>(form));
    width = size ? size->width : 0;
    height = size ? size->height : 0;
  }

  // X has no zero-size windows: a control sized to zero keeps its last real
  // size in X and is unmapped, and is mapped again when it grows.
  void setSize(HWND control, int width, int height) override {
    auto it = windows_.find(static_cast<Window>(control));
    if (it == windows_.end()) return;
    Record& r = it->second;
    const Window w = it->first;
    r.empty = width == 0 || height == 0;
    if (r.empty) {
      if (!x11::hidden(w)) xcb_unmap_window(c_, static_cast<xcb_window_t>(w));
      x11::setHidden(w, true);
    } else {
      const std::uint32_t size[] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
      xcb_configure_window(c_, static_cast<xcb_window_t>(w), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                           size);
      x11::resized(w, width, height);  // what is drawn from now on sees the new size
      if (x11::hidden(w) && (r.parent == None || shown(r.parent))) show(w);
    }
    xcb_flush(c_);
  }

  void showCentred(HWND handle) override {
    auto w = static_cast<Window>(handle);
    auto it = windows_.find(w);
    if (it == windows_.end()) return;
    Record& r = it->second;
    x11detail::Rect monitor = r.monitorQuery.collect();
    // What the window manager has said of its frame by now; one that has
    // not said yet is not waited for: the form is centred again when it does.
    const x11detail::Extents frame = r.frameQuery.collect();
    x11::setFrame(w, frame);
    r.monitor = monitor;
    const std::optional<x11::Size> size = x11::size(w);
    int x = 0, y = 0;
    x11detail::centreOn(monitor, monitor, size->width, size->height, frame, x, y);
    move(w, x, y);
    XSizeHints hints{};
    hints.flags = PPosition | PSize | PWinGravity;
    hints.x = x;
    hints.y = y;
    hints.width = size->width;
    hints.height = size->height;
    hints.win_gravity = NorthWestGravity;
    x11detail::setNormalHints(dpy_, w, hints);
    for (auto& [id, child] : windows_)
      if (child.parent == w && !child.empty) show(id);
    show(w);
    xcb_flush(c_);
  }

  int messageBox(HWND owner, std::u16string_view prompt, int style, std::u16string_view title) override {
    auto it = windows_.find(static_cast<Window>(owner));
    std::string className = it != windows_.end() ? it->second.className : std::string("Brackenfell");
    // While the box is open the program draws nothing: what its controls
    // show now is kept as their background, which the server fills any
    // part of them exposed meanwhile with (another window dragged over the
    // form, the form minimised and shown again), and let go of after.
    const std::vector<Kept> kept = keepShown(static_cast<Window>(owner));
    x11detail::Owner run;
    run.goingTo = [this, owner]() -> std::optional<x11detail::Rect> {
      auto form = windows_.find(static_cast<Window>(owner));
      const std::optional<x11::Size> size = x11::size(static_cast<Window>(owner));
      if (form == windows_.end() || !form->second.moveAwaited || !size) return std::nullopt;
      return x11detail::Rect{form->second.moveTo.x, form->second.moveTo.y, size->width, size->height};
    };
    run.event = [this](const xcb_generic_event_t& ev) { handle(ev); };
    const int result =
        x11detail::showMessageBox(dpy_, static_cast<Window>(owner), prompt, style, title, className, icons_, run);
    letGo(kept);
    return result;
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
      x11::events::Event ev = x11::events::next();
      handle(*ev);
    }
  }

 private:
  // What only the run time knows of a window; its geometry, whether it is
  // hidden and its frame are in the connection's record (x11/windows.h).
  struct Record {
    Window parent = None;  // None for a form
    bool form = false;
    bool empty = false;         // a control the program sized to zero
    bool mappedOnce = false;    // form: the first MapNotify came
    bool moveAwaited = false;   // form: centred again, the move not yet reported
    bool paintedBeforeMove = false;  // form: a control painted while it was awaited
    struct { int x = 0, y = 0; } moveTo;  // form: root place of the client area asked for
    x11::Size reported;         // form: the client size the program was last told of
    x11detail::Rect monitor;    // form: where it was centred
    x11detail::MonitorQuery monitorQuery;  // form: asked for at creation
    x11detail::FrameQuery frameQuery;      // form: asked for at creation
    std::string className;
    std::unique_ptr<x11detail::WindowIcon> icon;  // form: its icon pixmaps
  };

  struct Kept {
    Window control;
    xcb_pixmap_t pixmap;
  };

  // Copies what each shown control of `form` shows into a pixmap of its
  // own, made its background.
  std::vector<Kept> keepShown(Window form) {
    std::vector<Kept> kept;
    for (auto& [id, child] : windows_) {
      if (child.parent != form || x11::hidden(id) || !x11::mapped(id)) continue;
      const std::optional<x11::Size> size = x11::size(id);
      if (!size || size->width <= 0 || size->height <= 0) continue;
      const auto window = static_cast<xcb_window_t>(id);
      const xcb_pixmap_t pixmap = xcb_generate_id(c_);
      xcb_create_pixmap(c_, static_cast<std::uint8_t>(x11::windowVisual().depth), pixmap, window,
                        static_cast<std::uint16_t>(size->width), static_cast<std::uint16_t>(size->height));
      const xcb_gcontext_t gc = xcb_generate_id(c_);
      const std::uint32_t noExposures = 0;
      xcb_create_gc(c_, gc, pixmap, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
      xcb_copy_area(c_, window, pixmap, gc, 0, 0, 0, 0, static_cast<std::uint16_t>(size->width),
                    static_cast<std::uint16_t>(size->height));
      xcb_free_gc(c_, gc);
      xcb_change_window_attributes(c_, window, XCB_CW_BACK_PIXMAP, &pixmap);
      kept.push_back({id, pixmap});
    }
    xcb_flush(c_);
    return kept;
  }

  // The controls have no background again; the pixmaps go (a control gone
  // meanwhile took its own with it, and the free fails harmlessly).
  void letGo(const std::vector<Kept>& kept) {
    if (kept.empty()) return;
    x11::ErrorTrap trap(dpy_);
    const std::uint32_t none = XCB_BACK_PIXMAP_NONE;
    for (const Kept& k : kept) {
      if (windows_.count(k.control)) xcb_change_window_attributes(c_, static_cast<xcb_window_t>(k.control), XCB_CW_BACK_PIXMAP, &none);
      xcb_free_pixmap(c_, k.pixmap);
    }
    trap.sync();
  }

  void show(Window w) {
    xcb_map_window(c_, static_cast<xcb_window_t>(w));
    x11::setHidden(w, false);
  }

  void move(Window w, int x, int y) {
    const std::uint32_t place[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
    xcb_configure_window(c_, static_cast<xcb_window_t>(w), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
  }

  // The window manager did not say before the map how big its frame would
  // be; once it says, the frame is centred again, once. Nothing waits for
  // the move: a blit's destination is a control's screen rectangle as the
  // program read it (GetWindowRect), and the drawing layer puts the pixels
  // into the control at that rectangle less the control's screen place as
  // it finds it in the Blt, both from the connection's record. Should the
  // move's report be read between the two, the picture lands in the
  // control shifted by the move, and nothing exposes it again: the server
  // moves a window's pixels with it. So when the report comes, the controls
  // are exposed again if a Paint ran meanwhile (moveReported).
  void recentre(Window w, Record& r) {
    const std::optional<x11::Size> size = x11::size(w);
    if (!size) return;
    const x11detail::Extents frame =
        x11detail::fittingFrame(x11detail::frameExtents(dpy_, w), r.monitor, size->width, size->height);
    if (!frame.any()) return;
    x11::setFrame(w, frame);
    int x = 0, y = 0;
    x11detail::centreOn(r.monitor, r.monitor, size->width, size->height, frame, x, y);
    move(w, x, y);
    xcb_flush(c_);
    r.moveTo = {x + frame.left, y + frame.top};
    r.moveAwaited = true;
    // Until the manager reports the move, the form counts as where it was
    // asked to go: a blit or a message box placed meanwhile is placed for
    // where the form is going (the report, when it comes, has the last word).
    x11::learnPlace(w, r.moveTo.x, r.moveTo.y);
  }

  // The report of the move: whatever was painted before it is drawn again
  // at the window's new place.
  void moveReported(Window w, Record& r, const xcb_configure_notify_event_t& ev) {
    if (!r.moveAwaited || ev.x != r.moveTo.x || ev.y != r.moveTo.y) return;
    r.moveAwaited = false;
    if (!r.paintedBeforeMove) return;
    r.paintedBeforeMove = false;
    for (auto& [id, child] : windows_)
      if (child.parent == w && !x11::hidden(id)) xcb_clear_area(c_, 1, static_cast<xcb_window_t>(id), 0, 0, 0, 0);
    xcb_flush(c_);
  }

  // Drops the records of window `w` and its children.
  void forget(Window w) {
    for (auto it = windows_.begin(); it != windows_.end();) {
      if (it->first != w && it->second.parent != w) {
        ++it;
        continue;
      }
      release(it->second);
      it = windows_.erase(it);
    }
  }

  // What a window's record leaves behind when it goes: the questions asked
  // for it and not collected.
  static void release(Record& r) {
    r.monitorQuery.drop();
    r.frameQuery.drop();
  }

  // Another client destroyed the form, and with it its controls: they are
  // forgotten, so that nothing is asked of them again, and the program ends
  // as if the form had been closed.
  void formDestroyed(Window form) {
    forget(form);
    events().close(static_cast<HWND>(form));
  }

  // Whether the form was centred knowing its frame: the window manager has
  // told it (the record holds it), or there is no window manager to tell.
  // Asked once the form is shown, when its frame query has been collected.
  static bool frameKnown(Window form, const Record& r) {
    return x11::frame(form).any() || !r.frameQuery.windowManager();
  }

  // Whether the program has shown the form (its record no longer hidden).
  bool shown(Window form) const { return windows_.count(form) && !x11::hidden(form); }

  // A real configure event of the form: a Resize when the size, as the
  // connection's record has it now, is not the one the program was last
  // told of. A burst of resizes read together is one Resize.
  void configured(Window w, Record& r) {
    const std::optional<x11::Size> size = x11::size(w);
    if (!size || (size->width == r.reported.width && size->height == r.reported.height)) return;
    r.reported = *size;
    if (r.mappedOnce) events().resize(static_cast<HWND>(w));
  }

  void exposed(Window w, Record& r) {
    // One Paint per burst: later exposures already read for this window are
    // covered by the same repaint.
    while (x11::events::take([w](const xcb_generic_event_t& e) {
      return x11::events::type(e) == XCB_EXPOSE && x11::events::window(e) == w;
    })) {
    }
    if (auto form = windows_.find(r.parent); form != windows_.end() && form->second.moveAwaited)
      form->second.paintedBeforeMove = true;
    events().paint(static_cast<HWND>(w));
  }

  void handle(const xcb_generic_event_t& ev) {
    auto it = windows_.find(static_cast<Window>(x11::events::window(ev)));
    if (it == windows_.end()) return;
    Record& r = it->second;
    Window w = it->first;
    const bool sent = x11::events::sent(ev);
    switch (x11::events::type(ev)) {
      case XCB_MAP_NOTIFY:
        if (r.form && !r.mappedOnce && !sent) {
          r.mappedOnce = true;
          if (!frameKnown(w, r)) recentre(w, r);
          if (const std::optional<x11::Size> size = x11::size(w)) r.reported = *size;
          events().resize(static_cast<HWND>(w));
        }
        break;
      case XCB_CONFIGURE_NOTIFY:
        if (!r.form) break;
        if (sent) moveReported(w, r, reinterpret_cast<const xcb_configure_notify_event_t&>(ev));
        else configured(w, r);
        break;
      case XCB_EXPOSE:
        if (!r.form && reinterpret_cast<const xcb_expose_event_t&>(ev).count == 0) exposed(w, r);
        break;
      case XCB_PROPERTY_NOTIFY: {
        const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(ev);
        if (r.form && r.mappedOnce && !frameKnown(w, r) && p.state == XCB_PROPERTY_NEW_VALUE &&
            p.atom == x11::atom("_NET_FRAME_EXTENTS"))
          recentre(w, r);
        break;
      }
      case XCB_CLIENT_MESSAGE:
        if (r.form && x11detail::isDeleteRequest(ev))
          events().close(static_cast<HWND>(w));
        else
          x11detail::answerPing(dpy_, ev);
        break;
      case XCB_DESTROY_NOTIFY:
        if (r.form && !sent && reinterpret_cast<const xcb_destroy_notify_event_t&>(ev).window == w)
          formDestroyed(w);
        break;
      default:
        break;
    }
  }

  Display* dpy_;
  xcb_connection_t* c_;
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
