#pragma once
// A window manager scripted by the test, on its own connection and driven
// from the test's thread (nothing runs unless the test calls in):
//
//   - it announces itself (_NET_SUPPORTING_WM_CHECK) and lists
//     _NET_REQUEST_FRAME_EXTENTS and _NET_FRAME_EXTENTS in _NET_SUPPORTED;
//     it answers a _NET_REQUEST_FRAME_EXTENTS at once (kAnswers), or never,
//     so that a client learns its frame only once it is framed, as fluxbox
//     1.3.5 has it (kLate), or only once the test says so after the client
//     is mapped (kAfterMap: setFrameExtents()), or not at all: it never sets
//     _NET_FRAME_EXTENTS (kNever);
//   - a window mapped is framed: reparented into a new frame window at
//     (left, top), kept in the save-set, with _NET_FRAME_EXTENTS set before
//     the client and then the frame are mapped (but with kAfterMap and
//     kNever); the frame goes where the client was (NorthWest gravity);
//   - what it sets as _NET_FRAME_EXTENTS is its frame's size, or what the
//     test has it claim instead (claim(): any four numbers, the frame it
//     draws keeping its size), as a hostile client may;
//   - a configure request of a window not yet framed is carried out at
//     once; one of a framed window is held until release();
//   - it records what it was asked (received()).
//
//   test::FakeWm wm(server.display(), {3, 3, 20, 3});
//   ASSERT_TRUE(wm.waitForHeldRequest());  // the client asked to move
//   ...                                     // look at the old place
//   wm.release();                           // move and report it

#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test {

struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// What a client asked of the window manager, in the order it came.
struct WmRequest {
  enum Kind { kFrameExtents, kMap, kConfigure } kind;
  Window window = None;
  int x = 0, y = 0;           // kConfigure: the place asked for (the frame's, once framed)
  unsigned long mask = 0;     // kConfigure: CWX, CWY, CWWidth...
  bool framed = false;        // the window was framed when it asked
};

class FakeWm {
 public:
  enum FrameAnswer { kAnswers, kLate, kAfterMap, kNever };
  FakeWm(const std::string& display, FrameExtents frame, FrameAnswer answer = kLate);
  ~FakeWm();
  FakeWm(const FakeWm&) = delete;
  FakeWm& operator=(const FakeWm&) = delete;

  bool ok() const { return dpy_ != nullptr; }
  // Handles what comes until a configure request of a framed window is
  // held; false when none came within the timeout.
  bool waitForHeldRequest(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Handles what comes until a window has been framed; false when none was
  // within the timeout.
  bool waitForFramed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Handles everything the server has for it by now, waiting for nothing
  // else.
  void handlePending();
  const std::vector<WmRequest>& received() const { return received_; }
  // Sets _NET_FRAME_EXTENTS on every window framed so far.
  void setFrameExtents();
  // From now on _NET_FRAME_EXTENTS says these items (left, right, top,
  // bottom) whatever the frame's size.
  void claim(std::array<unsigned long, 4> extents) { claimed_ = extents; }
  // Carries out the held requests: the frame goes to the requested x, y
  // (NorthWest gravity: that is the frame's corner) and takes the requested
  // size around the client; then the client gets the synthetic
  // ConfigureNotify with its place in root coordinates, as ICCCM asks.
  void release();

 private:
  // Handles what comes until `done` holds; false at the timeout.
  bool handleUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  void handle(XEvent& ev);
  void frameWindow(Window client);
  void setExtents(Window client);

  Display* dpy_;
  FrameExtents extents_;
  FrameAnswer answer_;
  std::optional<std::array<unsigned long, 4>> claimed_;
  std::vector<WmRequest> received_;
  std::map<Window, Window> frames_;  // client -> its frame
  std::vector<XConfigureRequestEvent> held_;
};

}  // namespace test
