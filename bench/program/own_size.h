#pragma once
// The first frame at the program's own size: this program, xlib_peer and
// xcb_peer (the floor), each mapping a 312×213 window with a child of its own, on a private Xvfb
// with no window manager (the programs place themselves) and then under
// openbox. Launch to the first correct frame, polled from a second client
// that finds the window by its title and reads its client area back; the
// three programs take turns, start by start, each from the same file in the
// same folder every time (so neither pays for a fresh copy of itself).

#include <string>

namespace bench {

// Measures and prints, with a 24-bit 320×240 picture (the sample's size
// and kind) in a folder of its own that gets copies of `xlibPeer` and
// `xcbPeer`: the starts, the goal lines (first frame ≤ 1.25 × xlib_peer's,
// median) and the ratio to the floor, xcb_peer's.
void runOwnSize(const std::string& xlibPeer, const std::string& xcbPeer, int runs, int picture);

}  // namespace bench
