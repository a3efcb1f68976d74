// The scripted window manager of the X tests.

#include "tests/support/fake_wm.h"

#include <X11/Xatom.h>
#include <poll.h>

namespace test {

// When the display cannot be opened, dpy_ stays null, ok() is false and none of the setup below is
// done.
FakeWm::FakeWm(const std::string& display, FrameExtents frame, FrameAnswer answer)
    : dpy_(XOpenDisplay(display.c_str())), extents_(frame), answer_(answer) {
  if (!dpy_) return;
  Window root = DefaultRootWindow(dpy_);
  // The check window is never mapped. Its id goes on the root and on the window itself, so a
  // client can follow the root's property and confirm that the window exists and names itself.
  Window check = XCreateSimpleWindow(dpy_, root, -1, -1, 1, 1, 0, 0, 0);
  Atom checkAtom = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
  for (Window w : {root, check})
    XChangeProperty(dpy_, w, checkAtom, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check), 1);
  // Xlib takes format 32 property data as an array of long, even where long is 64 bits wide, so a
  // 32-bit type would not do here.
  long supported[] = {static_cast<long>(XInternAtom(dpy_, "_NET_REQUEST_FRAME_EXTENTS", False)),
                      static_cast<long>(XInternAtom(dpy_, "_NET_FRAME_EXTENTS", False))};
  XChangeProperty(dpy_, root, XInternAtom(dpy_, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(supported), 2);
  // With the redirect, map and configure requests for children of the root come here as events
  // instead of being carried out. The server grants it to one client at a time.
  XSelectInput(dpy_, root, SubstructureRedirectMask | SubstructureNotifyMask);
  // The round trip ensures that the server has the announcement and the redirect before the
  // constructor returns, so a client started afterwards meets a working manager.
  XSync(dpy_, False);
}

FakeWm::~FakeWm() {
  if (dpy_) XCloseDisplay(dpy_);
}

bool FakeWm::handleUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // Xlib may already have read events off the socket, and poll would not wake for those, so its
    // queue is emptied before waiting. The deadline is looked at only when nothing is pending.
    if (!XPending(dpy_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
      continue;
    }
    XEvent ev;
    XNextEvent(dpy_, &ev);
    handle(ev);
  }
  return true;
}

bool FakeWm::waitForHeldRequest(std::chrono::milliseconds timeout) {
  return handleUntil([&] { return !held_.empty(); }, timeout);
}

bool FakeWm::waitForFramed(std::chrono::milliseconds timeout) {
  return handleUntil([&] { return !frames_.empty(); }, timeout);
}

void FakeWm::handlePending() {
  // Whatever the server sent before its reply to this sync is in the queue once the call returns.
  XSync(dpy_, False);
  while (XPending(dpy_)) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    handle(ev);
  }
}

void FakeWm::handle(XEvent& ev) {
  switch (ev.type) {
    case MapRequest:
      // The framed flag is worked out before frameWindow records the window, so a first map
      // request is stored as not framed.
      received_.push_back({WmRequest::kMap, ev.xmaprequest.window, 0, 0, 0, frames_.count(ev.xmaprequest.window) > 0});
      frameWindow(ev.xmaprequest.window);
      break;
    case ClientMessage:
      if (ev.xclient.message_type != XInternAtom(dpy_, "_NET_REQUEST_FRAME_EXTENTS", False)) break;
      received_.push_back({WmRequest::kFrameExtents, ev.xclient.window, 0, 0, 0, frames_.count(ev.xclient.window) > 0});
      if (answer_ == kAnswers) {
        setExtents(ev.xclient.window);
        XSync(dpy_, False);
      }
      break;
    case ConfigureRequest: {
      const XConfigureRequestEvent& req = ev.xconfigurerequest;
      received_.push_back({WmRequest::kConfigure, req.window, req.x, req.y, req.value_mask, frames_.count(req.window) > 0});
      if (frames_.count(req.window)) {
        held_.push_back(req);
        break;
      }
      XWindowChanges c{};
      c.x = req.x;
      c.y = req.y;
      c.width = req.width;
      c.height = req.height;
      c.border_width = req.border_width;
      c.sibling = req.above;
      c.stack_mode = req.detail;
      // The value mask tells the server which members of c to use, so those the client did not ask
      // for change nothing.
      XConfigureWindow(dpy_, req.window, static_cast<unsigned>(req.value_mask), &c);
      XSync(dpy_, False);
      break;
    }
    default:
      break;
  }
}

void FakeWm::frameWindow(Window client) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(dpy_, client, &a)) return;
  const FrameExtents& e = extents_;
  // With extents {3, 3, 20, 3}, a 200 × 100 client at (50, 60) gets a 206 × 123 frame at (50, 60),
  // and its own corner ends up at (53, 80) on the root.
  Window frame = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), a.x, a.y,
                                     static_cast<unsigned>(a.width + e.left + e.right),
                                     static_cast<unsigned>(a.height + e.top + e.bottom), 0, 0, 0x303030);
  // Requests of the client reach the manager through its new parent.
  XSelectInput(dpy_, frame, SubstructureRedirectMask);
  // If this connection closes, the server puts a client in the save-set back on the root instead
  // of destroying it along with the frame.
  XAddToSaveSet(dpy_, client);
  XReparentWindow(dpy_, client, frame, e.left, e.top);
  // Set before the map, so a client that waits for its MapNotify can read the property straight
  // away.
  if (answer_ != kAfterMap && answer_ != kNever) setExtents(client);
  XMapWindow(dpy_, client);
  XMapWindow(dpy_, frame);
  XSync(dpy_, False);
  // From here on the client's configure requests are held, and setFrameExtents() includes it.
  frames_[client] = frame;
}

void FakeWm::setExtents(Window client) {
  const FrameExtents& e = extents_;
  long extents[] = {e.left, e.right, e.top, e.bottom};
  if (claimed_)
    for (std::size_t i = 0; i < 4; ++i) extents[i] = static_cast<long>((*claimed_)[i]);
  XChangeProperty(dpy_, client, XInternAtom(dpy_, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(extents), 4);
}

void FakeWm::setFrameExtents() {
  for (const auto& [client, frame] : frames_) setExtents(client);
  XSync(dpy_, False);
}

void FakeWm::release() {
  const FrameExtents& e = extents_;
  for (const XConfigureRequestEvent& req : held_) {
    Window frame = frames_[req.window];
    XWindowAttributes f{}, c{};
    if (!XGetWindowAttributes(dpy_, frame, &f) || !XGetWindowAttributes(dpy_, req.window, &c)) continue;
    // Items missing from the mask keep their present value: the place is the frame's, but the size
    // is the client's, since the frame's includes the borders.
    int x = req.value_mask & CWX ? req.x : f.x;
    int y = req.value_mask & CWY ? req.y : f.y;
    int width = req.value_mask & CWWidth ? req.width : c.width;
    int height = req.value_mask & CWHeight ? req.height : c.height;
    XMoveResizeWindow(dpy_, frame, x, y, static_cast<unsigned>(width + e.left + e.right),
                      static_cast<unsigned>(height + e.top + e.bottom));
    XResizeWindow(dpy_, req.window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XEvent report{};
    XConfigureEvent& n = report.xconfigure;
    n.type = ConfigureNotify;
    n.display = dpy_;
    n.event = n.window = req.window;
    // The client sits inside the frame, so a frame moved to (100, 80) with left 3 and top 20 is
    // reported as (103, 100). The server's own event would give the place relative to the frame.
    n.x = x + e.left;
    n.y = y + e.top;
    n.width = width;
    n.height = height;
    n.border_width = 0;
    n.above = None;
    n.override_redirect = False;
    XSendEvent(dpy_, req.window, False, StructureNotifyMask, &report);
  }
  held_.clear();
  XSync(dpy_, False);
}

}  // namespace test
