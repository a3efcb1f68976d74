#pragma once
// frmMain, the program's one window and its start-up object. It carries the
// picture control picBox, keeps picBox over its whole client area, and holds
// the display state (display/display.h): the DirectDraw objects of the
// latest set-up. Its event handlers are in frmMain.cpp; the set-up (init)
// and the presentation (blt) are in display/display.cpp.
//
// What runs on each event:
//   Load    init, which ends with blt
//   Resize  fit picBox to the client area; blt
//   Paint   (of picBox) RestoreAllSurfaces on the current device; init; blt

#include "display/display.h"
#include "platform/runtime/form.h"

class frmMain : public rt::Form, public DisplayState {
 public:
  explicit frmMain(rt::Runtime& runtime);

  void Form_Load() override;
  void Form_Resize() override;
  void picBox_Paint();

  rt::PictureBox picBox;

  void init();
  void blt();
};
