#pragma once
// The classes of the DirectX 7 objects over X11 (see x11_dx7.cpp for how
// they fit together): Root (DirectX7) in x11_dx7.cpp, Device (DirectDraw7)
// and Clipper (DirectDrawClipper) in x11_device.cpp, and the two kinds of
// DirectDrawSurface7, PrimarySurface and OffscreenSurface, in
// x11_surface.cpp. Internal to platform/dx7. Requests go through XCB; the
// Display is only the connection's handle, for the error traps.

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "platform/blit/blit.h"
#include "platform/com/ptr.h"
#include "platform/com/unknown.h"
#include "platform/dx7/dx7.h"
#include "platform/dx7/picture.h"
#include "platform/dx7/present.h"

namespace dx7::detail {

// Reports a failed call in one line on stderr and returns its status. Takes
// no memory, so it reports a want of memory too.
HRESULT report(const char* operation, HRESULT hr, std::string_view reason) noexcept;
// The status of a call whose request drew an X error.
HRESULT fromXError(int code);
// "window 0x…", as failures name a window.
std::string windowName(HWND w);
// The X id of a window handle.
inline xcb_window_t xWindow(HWND w) { return static_cast<xcb_window_t>(w); }

// The one way an object of this layer is made: nullptr when there is no
// memory for it (or its constructor found none).
template <class Impl, class... Args>
Impl* create(Args&&... args) noexcept {
  try {
    return new Impl(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Hands a new object (from create) to an out-parameter as the interface T;
// no object is DDERR_OUTOFMEMORY, reported under `operation`.
template <class T, class Impl>
HRESULT give(const char* operation, Impl* object, T** out) noexcept {
  if (!object) return report(operation, DDERR_OUTOFMEMORY, "no memory for the new object");
  *out = object;
  return S_OK;
}

// The body of a call that returns a status: memory found wanting anywhere
// in it (a reason's text, a container of the connection's) ends it with
// DDERR_OUTOFMEMORY, reported under `operation`, instead of an exception
// out of the call.
template <class Body>
HRESULT guarded(const char* operation, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return report(operation, DDERR_OUTOFMEMORY, "out of memory");
  }
}

// A window's drawable area (inside its border) in screen coordinates.
struct WindowArea {
  blit::Rect inside;
  int border = 0;
};

// What the root learns about the screen once. Its size is not among them:
// RandR may change it at any time (bounds()).
struct ScreenInfo {
  xcb_window_t root = XCB_NONE;
  blit::PixelFormat format;
  xcb_gcontext_t windowGc = XCB_NONE;  // draws into a window, clipped by its children
  xcb_gcontext_t rootGc = XCB_NONE;    // draws on the root over every window; none when the root's visual is another
  std::unique_ptr<Presenter> presenter;
};

class Root final : public com::Object<DirectX7> {
 public:
  HRESULT DirectDrawCreate(std::u16string_view guid, DirectDraw7** out) override;
  HRESULT GetWindowRect(HWND window, RECT& rect) override;

  // The connection and the screen's format, queried on first use.
  HRESULT screen(const char* operation);
  const ScreenInfo& screenInfo() const { return screen_; }
  // The screen's rectangle now, as the connection keeps it current from
  // the screen-change events (those the run time's loop hands it, and
  // those still queued); no round trip. Also bounds the presentation
  // buffer by it.
  // The screen's rectangle; `reach` is where the caller is to draw.
  blit::Rect bounds(const blit::Rect& reach);
  Display* dpy() const { return dpy_; }
  // Checks that the window exists on our screen and, given `area`, also
  // fills in its area, or reports a failure under `operation`. The run
  // time's own windows cost no request while their state is known; others
  // one, and one more for the area.
  HRESULT findWindow(const char* operation, HWND window, WindowArea* area = nullptr);
  // The memory every picture file is read into.
  ReadBuffer& readBuffer() { return readBuffer_; }
  // The pixel buffers of the surfaces made from picture files.
  PixelPool& pixelPool() { return pixelPool_; }

 private:
  ~Root() override;
  HRESULT connect(const char* operation);
  // findWindow by asking the server.
  HRESULT askServer(const char* operation, HWND window, WindowArea* area);

  Display* dpy_ = nullptr;
  unsigned long generation_ = 0;  // of the connection dpy_ is, which the GCs and segment are on
  bool ready_ = false;
  ScreenInfo screen_;
  ReadBuffer readBuffer_;
  PixelPool pixelPool_;
};

class PrimarySurface;

class Device final : public com::Object<DirectDraw7> {
 public:
  explicit Device(Root* root) : root_(root) {}

  HRESULT SetCooperativeLevel(HWND window, std::int32_t flags) override;
  HRESULT CreateSurface(DDSURFACEDESC2& desc, DirectDrawSurface7** out) override;
  HRESULT CreateSurfaceFromFile(std::u16string_view file, DDSURFACEDESC2& desc, DirectDrawSurface7** out) override;
  HRESULT CreateClipper(std::int32_t flags, DirectDrawClipper** out) override;
  HRESULT RestoreAllSurfaces() override { return S_OK; }  // client memory is never lost

  Root& root() const { return *root_; }
  // The primary surface tells its device when it goes, so a new one may be made.
  void primaryGone(const PrimarySurface* s) {
    if (primary_ == s) primary_ = nullptr;
  }

 private:
  ~Device() override = default;

  com::Ptr<Root> root_;
  HWND cooperative_ = 0;
  const PrimarySurface* primary_ = nullptr;
};

class Clipper final : public com::Object<DirectDrawClipper> {
 public:
  explicit Clipper(Root* root) : root_(root) {}
  HRESULT SetHWnd(HWND window) override;
  HWND window() const { return window_; }

 private:
  ~Clipper() override = default;
  com::Ptr<Root> root_;
  HWND window_ = 0;
};

// What both kinds of surface share: a bound clipper, and Blt handing its
// status to the automation call's returned number.
class Surface : public com::Object<DirectDrawSurface7> {
 public:
  HRESULT SetClipper(DirectDrawClipper* clipper) override;
  HRESULT Blt(RECT& destRect, DirectDrawSurface7* src, RECT& srcRect, std::int32_t flags,
              std::int32_t* result) final;

 protected:
  ~Surface() override = default;
  virtual HRESULT blit(const RECT& dest, DirectDrawSurface7* src, const RECT& srcRect, std::int32_t flags) = 0;

  com::Ptr<Clipper> clipper_;
};

// The screen, drawn through the bound clipper into the clipper's window, or
// onto the root window without one.
class PrimarySurface final : public Surface {
 public:
  explicit PrimarySurface(Device* device) : device_(device) {}

 private:
  ~PrimarySurface() override { device_->primaryGone(this); }
  HRESULT blit(const RECT& dest, DirectDrawSurface7* src, const RECT& srcRect, std::int32_t flags) override;

  com::Ptr<Device> device_;
};

// Client memory in the primary's format holding a picture. Its pixels never
// change (nothing blits onto an off-screen surface), so the key taken when
// it is made names them: the same file read again on the next repaint has
// the same key, and what the server holds of it is not sent again.
class OffscreenSurface final : public Surface {
 public:
  OffscreenSurface(Root* root, Picture picture)
      : root_(root), picture_(std::move(picture)), key_(keyOf(picture_)) {}

  const Picture& picture() const { return picture_; }
  const PixelKey& key() const { return key_; }

 private:
  ~OffscreenSurface() override = default;
  HRESULT blit(const RECT& dest, DirectDrawSurface7* src, const RECT& srcRect, std::int32_t flags) override;

  // NOTE: declared before the picture, so the picture's buffer goes back to
  // the root's pool before the root may go.
  com::Ptr<Root> root_;
  Picture picture_;
  PixelKey key_;
};

}  // namespace dx7::detail
