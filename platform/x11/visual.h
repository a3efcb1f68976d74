#pragma once
// The one visual of the program's windows, chosen once per connection: the
// screen's default visual when it is TrueColor in a pixel format the drawing
// layer writes; otherwise the screen's best TrueColor visual of such a
// format, on a colormap of its own. The form, its picture control, the
// message boxes and the drawing layer all take it from here, so the pixels
// the drawing layer makes are in the format of the windows it puts them in.
//
// The screen's visuals and pixmap formats come from the connection's set-up
// data, which the client has from the start: choosing costs no round trip.

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace x11 {

// One visual of the screen as the set-up data lists it, with the bits per
// pixel of its depth's pixmap format (0 when the server lists none).
struct VisualEntry {
  std::uint32_t id = 0;
  int visualClass = 0;  // X's numbers: TrueColor, PseudoColor...
  int depth = 0;
  int bitsPerPixel = 0;
  std::uint32_t redMask = 0, greenMask = 0, blueMask = 0;
};

// True when the drawing layer writes pixels of `depth` at `bitsPerPixel`:
// depth 24, 30 or 32 at 32 bits, 15 or 16 at 16 bits, 8 at 8 bits.
bool drawableFormat(int depth, int bitsPerPixel);

// The visual for the program's windows among `visuals`: the one numbered
// `defaultId` when it is TrueColor of a drawable format; else the TrueColor
// visual of a drawable format with the most colour bits (its masks' bits),
// among those the one of the smallest depth (a depth-32 visual of 24 colour
// bits keeps alpha in the spare byte, and a compositor shows such a window
// see-through where it is 0), then the first listed. nullptr when there is
// none; `reason` then says why, naming the default visual.
const VisualEntry* chooseVisual(const std::vector<VisualEntry>& visuals, std::uint32_t defaultId,
                                std::string& reason);

// What the program's windows are made with.
struct WindowVisual {
  // False when the screen has no visual the drawing layer can write; the
  // fields below then describe the default visual, for windows that need
  // no pixel format (a message box saying so).
  bool usable = false;
  std::string reason;  // why not, when !usable
  Visual* visual = nullptr;  // Xlib's record, for Xft
  VisualID id = 0;
  int depth = 0;
  int bitsPerPixel = 0;
  unsigned long redMask = 0, greenMask = 0, blueMask = 0;
  // The default colormap for the default visual, else one made for this
  // visual (AllocNone) on the root, kept while the connection is open.
  Colormap colormap = None;
  bool isDefault = true;  // the screen's default visual
};

// The choice for the open connection, made on its first use; the
// connection must be open (x11::display()).
const WindowVisual& windowVisual();

}  // namespace x11
