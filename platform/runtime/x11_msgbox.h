#pragma once
// The modal message box over Xlib and Xft. Internal to the run time.

#include <X11/Xlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/form.h"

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
// Xlib's queue for the run time's loop, and so do the box's own that come
// after it is dismissed.
int showMessageBox(Display* dpy, Window owner, std::u16string_view prompt, int style, std::u16string_view title,
                   const std::string& className, const std::vector<IconImage>& icons);

}  // namespace rt::x11detail
