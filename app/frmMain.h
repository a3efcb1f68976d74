#pragma once
// frmMain, the program's one window and its start-up object. It carries the
// picture control picBox, keeps picBox over its whole client area, and holds
// the display state: the DirectDraw objects of the latest set-up. Its event
// handlers are in frmMain.cpp; the set-up (init) and the presentation (blt)
// are in display/display.cpp.
//
// What runs on each event:
//   Load    init, which ends with blt
//   Resize  fit picBox to the client area; blt
//   Paint   (of picBox) RestoreAllSurfaces on the current device; init; blt

#include <cstdint>

#include "platform/com/ptr.h"
#include "platform/com/registry.h"
#include "platform/dx7/dx7.h"
#include "platform/runtime/form.h"

class frmMain : public rt::Form {
 public:
  explicit frmMain(rt::Runtime& runtime);

  void Form_Load() override;
  void Form_Resize() override;
  void picBox_Paint();

  rt::PictureBox picBox;

  // The display state, in this order. References are released as they are
  // reassigned and, in reverse order, when the window is destroyed.
  com::AutoNew<dx7::DirectX7, dx7::kDirectX7Class> dxRoot;  // created on first use, kept
  com::Ptr<dx7::DirectDraw7> drawDevice;
  com::Ptr<dx7::DirectDrawSurface7> imageSurface;
  com::Ptr<dx7::DirectDrawSurface7> screenSurface;
  dx7::DDSURFACEDESC2 screenDesc;
  dx7::DDSURFACEDESC2 imageDesc;
  com::Ptr<dx7::DirectDrawClipper> viewClipper;
  std::int16_t surfacesReady = 0;  // 0 false, -1 true; never set back

  void init();
  void blt();
};
