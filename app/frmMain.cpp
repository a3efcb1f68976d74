// frmMain's design and its three event handlers. The handlers arm no
// failure handling of their own: a failure in them goes to the run time's
// default handling.

#include "app/frmMain.h"

#include "platform/com/raise.h"
#include "resources/icons.h"

namespace {

rt::FormDesign design() {
  rt::FormDesign d;
  d.caption = u"Directdraw Windowed Mode Example";
  d.clientWidth = 4680;  // twips: 312 × 213 pixels at 96 dpi
  d.clientHeight = 3195;
  d.startUpPosition = rt::StartUpPosition::centerScreen;
  d.scaleMode = rt::ScaleMode::pixels;
  d.icons = resources::icons();
  d.className = "Brackenfell";
  return d;
}

// At (0, 0) of the client area, in twips (324 × 244 pixels at 96 dpi) until
// the first Resize.
constexpr rt::PictureDesign kPicBoxDesign{0, 0, 4860, 3660};

}  // namespace

frmMain::frmMain(rt::Runtime& runtime)
    : rt::Form(runtime, design()), picBox(*this, kPicBoxDesign, [this] { picBox_Paint(); }) {}

void frmMain::Form_Load() { init(); }

// Keeps picBox over the whole client area: width first, then height; the
// position stays (0, 0).
void frmMain::Form_Resize() {
  picBox.setWidth(ScaleWidth());
  picBox.setHeight(ScaleHeight());
  blt();
}

void frmMain::picBox_Paint() {
  // NOTE: Load runs init before the window is ever shown, and a failed set-up
  // ends the program, so a device is always there when Paint comes; calling
  // on an empty reference is still a raised failure, not a crash.
  if (!drawDevice) throw com::Failure(com::E_POINTER, "RestoreAllSurfaces");
  com::check(drawDevice->RestoreAllSurfaces(), "RestoreAllSurfaces");
  init();
  blt();
}
