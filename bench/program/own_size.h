#pragma once
// The first frame at the program's own size: this program and xlib_peer,
// each mapping a 312×213 window with a child of its own, on a private Xvfb
// with no window manager (the programs place themselves) and then under
// openbox. Launch to the first correct frame, polled from a second client
// that finds the window by its title and reads its client area back; the
// two programs take turns, start by start, each from the same file in the
// same folder every time (so neither pays for a fresh copy of itself).

#include <string>

namespace bench {

// Measures and prints, with a 24-bit 320×240 picture (the sample's size
// and kind) in a folder of its own that gets a copy of `xlibPeer`: the
// starts, and the goal lines (first frame ≤ 1.25 × xlib_peer's, median).
void runOwnSize(const std::string& xlibPeer, int runs);

}  // namespace bench
