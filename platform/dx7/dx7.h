#pragma once
// The DirectX 7 automation objects as the program uses them: DirectX7,
// DirectDraw7, DirectDrawSurface7, DirectDrawClipper, with DDSURFACEDESC2,
// RECT and the constants under their DirectDraw names and published values.
// Every call returns a status; results come back through out-parameters.
// Window handles are the run time's native handles (X window ids here).
// The X11 implementation lives in x11_dx7.cpp; tests register recording
// classes under kDirectX7Class instead.

#include <cstdint>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/hwnd.h"
#include "platform/com/status.h"
#include "platform/com/unknown.h"

namespace dx7 {

using com::HRESULT;
using com::S_OK;
using com::failed;
using com::succeeded;
using com::HWND;

// The root class and its DirectX7 interface.
inline constexpr com::CLSID kDirectX7Class = com::Guid::parse("{E1211353-8E94-11D1-8808-00C04FC2C602}");

// Cooperative levels.
inline constexpr std::int32_t DDSCL_FULLSCREEN = 0x1;
inline constexpr std::int32_t DDSCL_ALLOWREBOOT = 0x2;
inline constexpr std::int32_t DDSCL_NOWINDOWCHANGES = 0x4;
inline constexpr std::int32_t DDSCL_NORMAL = 0x8;
inline constexpr std::int32_t DDSCL_EXCLUSIVE = 0x10;

// Members of DDSURFACEDESC2 that lFlags says are valid.
inline constexpr std::int32_t DDSD_CAPS = 0x1;
inline constexpr std::int32_t DDSD_HEIGHT = 0x2;
inline constexpr std::int32_t DDSD_WIDTH = 0x4;
inline constexpr std::int32_t DDSD_PITCH = 0x8;
inline constexpr std::int32_t DDSD_PIXELFORMAT = 0x1000;

// Surface capabilities.
inline constexpr std::int32_t DDSCAPS_OFFSCREENPLAIN = 0x40;
inline constexpr std::int32_t DDSCAPS_PRIMARYSURFACE = 0x200;
inline constexpr std::int32_t DDSCAPS_SYSTEMMEMORY = 0x800;

// Pixel format flags.
inline constexpr std::int32_t DDPF_RGB = 0x40;

// Blit flags.
inline constexpr std::int32_t DDBLT_WAIT = 0x01000000;

// DirectDraw's statuses (DDERR_*): named with the others in com/status.h.
using namespace com::ddraw;

struct RECT {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const RECT&) const = default;
};

struct DDPIXELFORMAT {
  std::int32_t lSize = 0, lFlags = 0, lFourCC = 0, lRGBBitCount = 0;
  std::int32_t lRBitMask = 0, lGBitMask = 0, lBBitMask = 0, lRGBAlphaBitMask = 0;
  bool operator==(const DDPIXELFORMAT&) const = default;
};

struct DDSCAPS2 {
  std::int32_t lCaps = 0, lCaps2 = 0, lCaps3 = 0, lCaps4 = 0;
  bool operator==(const DDSCAPS2&) const = default;
};

struct DDSURFACEDESC2 {
  std::int32_t lFlags = 0;
  std::int32_t lHeight = 0;
  std::int32_t lWidth = 0;
  std::int32_t lPitch = 0;
  std::int32_t lBackBufferCount = 0;
  DDSCAPS2 ddsCaps;
  DDPIXELFORMAT ddpfPixelFormat;
  bool operator==(const DDSURFACEDESC2&) const = default;
};

struct DirectDrawClipper : com::IUnknown {
  static constexpr com::IID iid = com::Guid::parse("{593817A0-7DB3-11CF-A2DE-00AA00B93356}");
  // Makes the clipper follow the visible region of that window.
  virtual HRESULT SetHWnd(HWND window) = 0;

 protected:
  ~DirectDrawClipper() = default;
};

struct DirectDrawSurface7 : com::IUnknown {
  static constexpr com::IID iid = com::Guid::parse("{06675A80-3B9B-11D2-B92F-00609797EA5B}");
  // Binds a clipper (or none, with nullptr) to this surface.
  virtual HRESULT SetClipper(DirectDrawClipper* clipper) = 0;
  // Copies srcRect of src onto destRect of this surface, scaled and clipped.
  // *result (may be null) receives the automation call's returned number.
  virtual HRESULT Blt(RECT& destRect, DirectDrawSurface7* src, RECT& srcRect, std::int32_t flags,
                      std::int32_t* result) = 0;

 protected:
  ~DirectDrawSurface7() = default;
};

struct DirectDraw7 : com::IUnknown {
  static constexpr com::IID iid = com::Guid::parse("{15E65EC0-3B9C-11D2-B92F-00609797EA5B}");
  virtual HRESULT SetCooperativeLevel(HWND window, std::int32_t flags) = 0;
  virtual HRESULT CreateSurface(DDSURFACEDESC2& desc, DirectDrawSurface7** out) = 0;
  // Reads a bitmap file into a new off-screen surface and writes its size
  // (lWidth, lHeight) and pixel format into desc.
  virtual HRESULT CreateSurfaceFromFile(std::u16string_view file, DDSURFACEDESC2& desc,
                                        DirectDrawSurface7** out) = 0;
  virtual HRESULT CreateClipper(std::int32_t flags, DirectDrawClipper** out) = 0;
  virtual HRESULT RestoreAllSurfaces() = 0;

 protected:
  ~DirectDraw7() = default;
};

struct DirectX7 : com::IUnknown {
  static constexpr com::IID iid = com::Guid::parse("{FAFA3599-8B72-11D2-90B2-00C04FC2C602}");
  // guid "" is the default display driver.
  virtual HRESULT DirectDrawCreate(std::u16string_view guid, DirectDraw7** out) = 0;
  // The window's whole rectangle in screen coordinates.
  virtual HRESULT GetWindowRect(HWND window, RECT& rect) = 0;

 protected:
  ~DirectX7() = default;
};

}  // namespace dx7
