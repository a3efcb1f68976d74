#pragma once
// Makes the X11 implementation of the DirectX 7 objects available: registers
// the root class under kDirectX7Class (interface DirectX7). The program calls it once at start, before the run
// time creates anything; calling it again is harmless.
//
// Xlib stays behind this header: the program sees only dx7.h.

namespace dx7 {

void registerX11Classes();

}  // namespace dx7
