// DirectDraw7 (Device) and DirectDrawClipper (Clipper) over X11: the
// checks of each call, and the surfaces and clippers a device makes.

#include <optional>
#include <string>

#include "platform/dx7/checks.h"
#include "platform/dx7/x11_objects.h"
#include "platform/utf/utf.h"

namespace dx7::detail {

// Checks the arguments of device and clipper calls and makes the surfaces and clippers they hand
// out. Each body runs inside guarded, so a failed allocation becomes a reported DDERR_OUTOFMEMORY
// rather than an exception. Both surface calls need a cooperative window, so SetCooperativeLevel
// has to succeed first; CreateClipper does not.
HRESULT Device::SetCooperativeLevel(HWND window, std::int32_t flags) {
  const char* op = "SetCooperativeLevel";
  return guarded(op, [&] {
    if (flags != DDSCL_NORMAL)
      return report(op, DDERR_INVALIDPARAMS,
                    "level " + com::hex(static_cast<std::uint32_t>(flags)) +
                        " is not supported; only DDSCL_NORMAL (windowed)");
    // findWindow has already reported its failure, so the status is only passed on, and the
    // earlier window stays in place. It refuses handle 0, which is why a zero cooperative_ can
    // mean that no level was set.
    if (HRESULT hr = root_->findWindow(op, window); failed(hr)) return hr;
    cooperative_ = window;
    return S_OK;
  });
}

HRESULT Device::CreateSurface(DDSURFACEDESC2& desc, DirectDrawSurface7** out) {
  const char* op = "CreateSurface";
  return guarded(op, [&] {
    // Has to come before the write through out; after it, every failure leaves the caller a null
    // pointer instead of a stale one.
    if (!out) return report(op, DDERR_INVALIDPARAMS, "no place for the new surface");
    *out = nullptr;
    if (!cooperative_) return report(op, DDERR_NOCOOPERATIVELEVELSET, "SetCooperativeLevel has not been called");
    const blit::PixelFormat& format = root_->screenInfo().format;
    std::string reason;
    SurfaceKind kind;
    if (HRESULT hr = checkCreateDesc(desc, format.bytesPerPixel, kind, reason); failed(hr))
      return report(op, hr, reason);
    if (kind == SurfaceKind::primary) {
      // One primary at a time: the surface's destructor calls primaryGone, which clears primary_
      // and lets the next one be made.
      if (primary_) return report(op, DDERR_PRIMARYSURFACEALREADYEXISTS, "this device has a primary surface already");
      auto* s = create<PrimarySurface>(this);
      // A plain pointer, not a reference: the surface holds the device, and a counted pointer back
      // would keep both alive forever.
      if (s) primary_ = s;
      return give(op, s, out);
    }
    if (HRESULT hr = checkPixelFormat(desc, format, reason); failed(hr)) return report(op, hr, reason);
    Picture blank = blankPicture(desc.lWidth, desc.lHeight, format.bytesPerPixel);
    // Empty pixel storage is how a failed allocation shows here.
    if (blank.words.empty())
      return report(op, DDERR_OUTOFMEMORY,
                    "no memory for a " + std::to_string(desc.lWidth) + "x" + std::to_string(desc.lHeight) + " surface");
    return give(op, create<OffscreenSurface>(root_.get(), std::move(blank)), out);
  });
}

HRESULT Device::CreateSurfaceFromFile(std::u16string_view file, DDSURFACEDESC2& desc, DirectDrawSurface7** out) {
  const char* op = "CreateSurfaceFromFile";
  return guarded(op, [&] {
    if (!out) return report(op, DDERR_INVALIDPARAMS, "no place for the new surface");
    *out = nullptr;
    if (!cooperative_) return report(op, DDERR_NOCOOPERATIVELEVELSET, "SetCooperativeLevel has not been called");
    std::string reason;
    if (HRESULT hr = checkFileDesc(desc, reason); failed(hr)) return report(op, hr, reason);
    std::optional<std::string> path = nativePath(file, reason);
    if (!path) return report(op, DDERR_INVALIDPARAMS, std::string("\"") + utf::toUtf8(file) + "\": " + reason);
    const blit::PixelFormat& format = root_->screenInfo().format;
    Picture picture;
    if (HRESULT hr = loadPicture(*path, format, root_->readBuffer(), &root_->pixelPool(), picture, reason); failed(hr))
      return report(op, hr, *path + ": " + reason);
    // Reached only once the file has loaded. The flags are added to those the caller set, and a
    // 640x480 picture gives lWidth 640 and lHeight 480.
    desc.lFlags |= DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    desc.lWidth = picture.width;
    desc.lHeight = picture.height;
    desc.ddpfPixelFormat = toDdPixelFormat(format);
    // Moves the picture into the surface, so desc is filled in beforehand.
    return give(op, create<OffscreenSurface>(root_.get(), std::move(picture)), out);
  });
}

HRESULT Device::CreateClipper(std::int32_t flags, DirectDrawClipper** out) {
  const char* op = "CreateClipper";
  return guarded(op, [&] {
    if (!out) return report(op, DDERR_INVALIDPARAMS, "no place for the new clipper");
    *out = nullptr;
    if (flags != 0)
      return report(op, DDERR_INVALIDPARAMS,
                    "flags " + com::hex(static_cast<std::uint32_t>(flags)) + " are not supported; only 0");
    return give(op, create<Clipper>(root_.get()), out);
  });
}

// The clipper only remembers its window; the X server does the clipping.
HRESULT Clipper::SetHWnd(HWND window) {
  const char* op = "SetHWnd";
  return guarded(op, [&] {
    // Handle 0 fails here too, so a clipper once given a window can change it but not go back to
    // none.
    if (HRESULT hr = root_->findWindow(op, window); failed(hr)) return hr;
    window_ = window;
    return S_OK;
  });
}

}  // namespace dx7::detail
