#pragma once
// The display state of frmMain: the DirectDraw objects of the latest
// set-up. frmMain carries it as its own fields (it derives from
// DisplayState); init and blt, in display.cpp, are frmMain's members that
// build and use it.

#include <cstdint>

#include "platform/com/ptr.h"
#include "platform/com/registry.h"
#include "platform/dx7/dx7.h"

struct DisplayState {
  // In this order. References are released as they are reassigned and, in
  // reverse order, when the window is destroyed.
  com::AutoNew<dx7::DirectX7, dx7::kDirectX7Class> dxRoot;  // created on first use, kept
  com::Ptr<dx7::DirectDraw7> drawDevice;
  com::Ptr<dx7::DirectDrawSurface7> imageSurface;
  com::Ptr<dx7::DirectDrawSurface7> screenSurface;
  dx7::DDSURFACEDESC2 screenDesc;
  dx7::DDSURFACEDESC2 imageDesc;
  com::Ptr<dx7::DirectDrawClipper> viewClipper;
  std::int16_t surfacesReady = 0;  // 0 false, -1 true; never set back
};
