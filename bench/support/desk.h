#pragma once
// The benchmark's second X client, as the window manager of the server and
// as the eyes that see the picture arrive.
//
// It redirects the root's substructure: every top-level window is given
// the case's window size, centred, when it asks to be mapped, so all
// programs start in the same window without racing a resize. It never sets
// _NET_SUPPORTING_WM_CHECK, so the program waits for no frame extents. It
// polls pixels to see a correct frame, and draws a marker whose removal
// shows that a repaint has happened.

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <string>

#include "tests/support/xclient.h"

namespace bench {

class Desk {
 public:
  explicit Desk(const std::string& display);
  bool ok() const { return dpy_ != nullptr; }
  Display* dpy() const { return dpy_; }
  test::XClient& client() { return x_; }

  // The size every new top-level window gets; centred on the screen.
  void setWindow(int w, int h);
  int left() const { return left_; }
  int top() const { return top_; }
  Window top_window() const { return mapped_; }

  // Handles what the window manager must: map requests, configure requests.
  void pump();

  // Where in the window the picture is expected: all of it, or (for a
  // viewer that keeps the aspect ratio) the largest centred rectangle of
  // the picture's shape.
  void expectPicture(int picW, int picH, bool keepAspect);

  // Whether the block centres along three rows of the picture show it
  // (each channel within 3 of the colour: feh smooths).
  bool showsPicture();

  // Pumps and polls until the window shows the picture; false when the
  // timeout passes first.
  bool waitForPicture(std::chrono::milliseconds timeout);
  // Pumps until the top-level window is gone (a program that ended), so
  // that the next start is not judged by this one's pixels.
  void waitTopGone(std::chrono::milliseconds timeout);

  // The marker: a small square of kMarker at a block centre, drawn into
  // `target` (window coordinates).
  void drawMarker(Window target);
  bool markerGone();
  // Polls until the marker is gone; false when the timeout passes first.
  bool waitMarkerGone(std::chrono::milliseconds timeout);
  void expose(Window target);

  long grabs() const { return grabs_; }

 private:
  int markerX() const;
  int markerY() const;

  test::XClient x_;
  Display* dpy_ = nullptr;
  GC gc_ = nullptr;
  int w_ = 0, h_ = 0, left_ = 0, top_ = 0;
  int px_ = 0, py_ = 0, pw_ = 0, ph_ = 0;  // the picture's place in the window
  Window requested_ = None, mapped_ = None;
  long grabs_ = 0;
};

// What the harness's own polling costs the server, subtracted from its CPU.
struct PollCost {
  double grabNs = 0, markerNs = 0;
};
PollCost calibrate(Desk& desk, pid_t server);

// Whether the block centres along three rows of the picture, stretched over
// the root rectangle (x, y, w, h), show it (each channel within 3 of the
// colour: feh smooths). Counts its grabs in `grabs`.
bool showsPictureAt(test::XClient& x, int left, int top, int w, int h, long& grabs);

// An override-redirect window with no background, so that the server
// paints nothing into it on its own and no window manager handles it.
Window bareWindow(Display* dpy, int x, int y, int w, int h);

}  // namespace bench
