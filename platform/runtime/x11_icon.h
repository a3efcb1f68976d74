#pragma once
// The program's icon on a top-level window of ours, for both kinds of window
// manager: _NET_WM_ICON with every image in full colour (EWMH), and in
// WM_HINTS an icon bitmap of its dark pixels with a bitmap mask of its shape
// (ICCCM, for window managers such as twm that read nothing else). Internal
// to the run time.

#include <X11/Xlib.h>

#include <vector>

#include "platform/runtime/form.h"

namespace rt::x11detail {

class WindowIcon {
 public:
  // Sets both on `window`, whose WM_HINTS are those of
  // setCitizenProperties (kept); the bitmaps show the largest image.
  WindowIcon(Display* dpy, Window window, const std::vector<IconImage>& icons);
  // Frees the bitmaps; for after the window is destroyed.
  ~WindowIcon();
  WindowIcon(const WindowIcon&) = delete;
  WindowIcon& operator=(const WindowIcon&) = delete;

 private:
  void setPixmaps(Window window, const IconImage& image);

  Display* dpy_;
  Pixmap pixmap_ = None, mask_ = None;
};

}  // namespace rt::x11detail
