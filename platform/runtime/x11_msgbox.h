#pragma once
// The modal message box over Xlib and Xft. Internal to the run time.

#include <X11/Xlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/form.h"

namespace rt::x11detail {

// Shows a box owned by `owner` (None for no owner), with the program's
// `icons` for the window manager, and returns vbOK once it is dismissed. Only the box's own events are read meanwhile; everything
// else waits in Xlib's queue for the run time's loop.
int showMessageBox(Display* dpy, Window owner, std::u16string_view prompt, int style, std::u16string_view title,
                   const std::string& className, const std::vector<IconImage>& icons);

}  // namespace rt::x11detail
