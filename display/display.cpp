// The display work of frmMain: init builds a whole DirectDraw set-up in
// windowed mode (device, primary surface, the picture read from
// background.bmp into an off-screen surface, a clipper that follows picBox),
// and blt copies the whole picture onto the screen, stretched over picBox.
//
// Each step assigns a field: the new object exists before the assignment
// releases the one the field held. A failed step raises (com::check) and
// abandons the rest of the body; init then reports and ends the program,
// blt reports and returns.

#include "app/frmMain.h"
#include "platform/com/raise.h"

using namespace dx7;
using com::check;

void frmMain::init() {
  try {
    com::Ptr<DirectDraw7> device;
    check(dxRoot->DirectDrawCreate(u"", device.put()), "DirectDrawCreate");
    drawDevice = device;

    check(drawDevice->SetCooperativeLevel(hWnd(), DDSCL_NORMAL), "SetCooperativeLevel");

    screenDesc.lFlags = DDSD_CAPS;
    screenDesc.ddsCaps.lCaps = DDSCAPS_PRIMARYSURFACE;
    com::Ptr<DirectDrawSurface7> screen;
    check(drawDevice->CreateSurface(screenDesc, screen.put()), "CreateSurface");
    screenSurface = screen;

    imageDesc.lFlags = DDSD_CAPS;
    imageDesc.ddsCaps.lCaps = DDSCAPS_OFFSCREENPLAIN;
    // The directory exactly as the run time gives it, then the fixed name.
    com::Ptr<DirectDrawSurface7> image;
    check(drawDevice->CreateSurfaceFromFile(App.Path() + u"\\background.bmp", imageDesc, image.put()),
          "CreateSurfaceFromFile");
    imageSurface = image;

    com::Ptr<DirectDrawClipper> clipper;
    check(drawDevice->CreateClipper(0, clipper.put()), "CreateClipper");
    viewClipper = clipper;

    check(viewClipper->SetHWnd(picBox.hWnd()), "SetHWnd");
    check(screenSurface->SetClipper(viewClipper.get()), "SetClipper");

    surfacesReady = -1;
    blt();
  } catch (const com::Failure&) {
    MsgBox(u"Unable to initialize DirectDraw - Closing program", rt::vbInformation, u"error");
    End();
  }
}

void frmMain::blt() {
  try {
    if (!surfacesReady) return;
    RECT destRect;
    RECT sourceRect;
    const rt::HWND view = picBox.hWnd();
    check(dxRoot->GetWindowRect(view, destRect), "GetWindowRect");
    sourceRect.Bottom = imageDesc.lHeight;
    sourceRect.Right = imageDesc.lWidth;
    std::int32_t dropped = 0;  // the number Blt returns is not examined
    check(screenSurface->Blt(destRect, imageSurface.get(), sourceRect, DDBLT_WAIT, &dropped), "Blt");
  } catch (const com::Failure&) {
    MsgBox(u"There was an error whilst redrawing the screen.", rt::vbCritical, u"error");
  }
}
