#pragma once
// The modal message box over Xlib and Xft. Internal to the run time.

#include <X11/Xlib.h>

#include <xcb/xcb.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/form.h"
#include "platform/runtime/msgbox_layout.h"

namespace rt::x11detail {

// Shows a box owned by `owner` (None for no owner), centred over the owner
// while it is on screen, else on the primary monitor, with `className` as
// the class in its WM_CLASS (the instance is the program's name, as on the
// form) and the program's `icons` for the window manager. The box with its
// frame fits the monitor's work area; it asks not to be minimised or
// maximised and, minimised all the same, shows itself again. Returns vbOK once
// the box is dismissed: by Return, Enter, Space or Escape (on release), by
// OK, by a close request, or by another client destroying it. Meanwhile it
// reads only the box's own events and _NET_WM_PING sent to any window (each
// answered at once); every other event, the form's among them, waits in
// the connection's queue for the run time's loop, and so do the box's own that come
// after it is dismissed.
//
// What the run time tells the box of its owner, the form: where the form is
// going when it has asked to be moved and the move is not reported yet (the
// box is centred there), and the one event of the owner's the box takes,
// _NET_FRAME_EXTENTS set on it (a window manager that tells the frame only
// once the window is shown), which it hands back to the run time, which
// centres its form again; the box is then centred again over it.
struct Owner {
  std::function<std::optional<detail::Rect>()> goingTo;
  std::function<void(const xcb_generic_event_t&)> event;
};
int showMessageBox(Display* dpy, Window owner, std::u16string_view prompt, int style, std::u16string_view title,
                   const std::string& className, const std::vector<IconImage>& icons,
                   const Owner& run = {});

}  // namespace rt::x11detail
