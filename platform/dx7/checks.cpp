// Argument checks, rectangle arithmetic and path conversion of the
// DirectDraw calls. Everything here is pure: the X11 objects call it first
// and turn a failure into the call's status and stderr line.

#include "platform/dx7/checks.h"

#include <algorithm>

#include "platform/utf/utf.h"

namespace dx7::detail {
namespace {

// The cast keeps the bits, so a value with the top bit set prints as its pattern: -16777216 shows
// as 0xFF000000, not as a negative number.
std::string hex(std::int32_t v) { return com::hex(static_cast<std::uint32_t>(v)); }

}  // namespace

// Capabilities are judged first, since they decide whether a size is forbidden or required. `kind`
// is written only on success and `reason` only on failure.
HRESULT checkCreateDesc(const DDSURFACEDESC2& desc, int bytesPerPixel, SurfaceKind& kind, std::string& reason) {
  // True when either bit is set: one stray dimension is enough to refuse a primary surface, while
  // an off-screen one needs both.
  const bool sized = desc.lFlags & (DDSD_WIDTH | DDSD_HEIGHT);
  // Without DDSD_CAPS the caller's lCaps is ignored and counts as 0, which leads to the off-screen
  // branch. System memory is masked out first, so 0x840 becomes 0x40 and 0x800 alone becomes 0.
  const std::int32_t caps = desc.lFlags & DDSD_CAPS ? desc.ddsCaps.lCaps & ~DDSCAPS_SYSTEMMEMORY : 0;
  if (caps == DDSCAPS_PRIMARYSURFACE) {
    if (sized) {
      reason = "a primary surface is the whole screen: lWidth and lHeight must not be given";
      return DDERR_INVALIDPARAMS;
    }
    kind = SurfaceKind::primary;
    return S_OK;
  }
  // An exact comparison, not a bit test: 0x240, primary and off-screen together, is refused here.
  // The message shows lCaps as the caller gave it, before masking.
  if (caps != DDSCAPS_OFFSCREENPLAIN && caps != 0) {
    reason = "capabilities " + hex(desc.ddsCaps.lCaps) +
             " are not supported: only DDSCAPS_PRIMARYSURFACE or DDSCAPS_OFFSCREENPLAIN";
    return DDERR_INVALIDCAPS;
  }
  if ((desc.lFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != (DDSD_WIDTH | DDSD_HEIGHT)) {
    reason = "an off-screen surface needs DDSD_WIDTH and DDSD_HEIGHT";
    return DDERR_INVALIDPARAMS;
  }
  // Must come before checkSurfaceSize, which casts to unsigned: there a width of -1 would become
  // an enormous number.
  if (desc.lWidth <= 0 || desc.lHeight <= 0) {
    reason = "size " + std::to_string(desc.lWidth) + "x" + std::to_string(desc.lHeight) + " is not positive";
    return DDERR_INVALIDPARAMS;
  }
  if (HRESULT hr = checkSurfaceSize(desc.lWidth, desc.lHeight, bytesPerPixel, reason); failed(hr)) return hr;
  kind = SurfaceKind::offscreen;
  return S_OK;
}

HRESULT checkSurfaceSize(std::int32_t width, std::int32_t height, int bytesPerPixel, std::string& reason) {
  // Each factor is widened before multiplying. 65536x65536 at 4 bytes is 2^34, which 32-bit
  // arithmetic would wrap to 0 and let through. A surface of exactly the limit passes: 8192x8192
  // at 4 bytes is 256 MiB.
  const std::uint64_t bytes = std::uint64_t(width) * std::uint64_t(height) * std::uint64_t(bytesPerPixel);
  if (bytes > kMaxSurfaceBytes) {
    reason = "size " + std::to_string(width) + "x" + std::to_string(height) + " needs " + std::to_string(bytes) +
             " bytes, more than the " + std::to_string(kMaxSurfaceBytes >> 20) + " MiB a surface may have";
    return DDERR_TOOBIGSIZE;
  }
  return S_OK;
}

HRESULT checkFileDesc(const DDSURFACEDESC2& desc, std::string& reason) {
  const std::int32_t caps = desc.lFlags & DDSD_CAPS ? desc.ddsCaps.lCaps & ~DDSCAPS_SYSTEMMEMORY : 0;
  if (caps != DDSCAPS_OFFSCREENPLAIN && caps != 0) {
    reason = "capabilities " + hex(desc.ddsCaps.lCaps) + " are not supported: only DDSCAPS_OFFSCREENPLAIN";
    return DDERR_INVALIDCAPS;
  }
  // Either bit alone is refused, even if the value given equals the bitmap's own size.
  if (desc.lFlags & (DDSD_WIDTH | DDSD_HEIGHT)) {
    reason = "the surface takes the bitmap's own size: scaling at load (DDSD_WIDTH, DDSD_HEIGHT) is not supported";
    return DDERR_UNSUPPORTED;
  }
  return S_OK;
}

DDPIXELFORMAT toDdPixelFormat(const blit::PixelFormat& format) {
  DDPIXELFORMAT pf;
  // The record's own size in bytes: eight 32-bit members. lFourCC and lRGBAlphaBitMask keep their
  // default 0.
  pf.lSize = 32;
  pf.lFlags = DDPF_RGB;
  pf.lRGBBitCount = format.bytesPerPixel * 8;
  pf.lRBitMask = static_cast<std::int32_t>(format.redMask);
  pf.lGBitMask = static_cast<std::int32_t>(format.greenMask);
  pf.lBBitMask = static_cast<std::int32_t>(format.blueMask);
  return pf;
}

HRESULT checkPixelFormat(const DDSURFACEDESC2& desc, const blit::PixelFormat& format, std::string& reason) {
  // Without the flag, ddpfPixelFormat is not looked at, whatever it holds.
  if (!(desc.lFlags & DDSD_PIXELFORMAT)) return S_OK;
  const DDPIXELFORMAT want = toDdPixelFormat(format);
  const DDPIXELFORMAT& got = desc.ddpfPixelFormat;
  // Only the RGB flag, bit count and three colour masks have to match; lSize, lFourCC, the alpha
  // mask and other flag bits are not compared.
  if ((got.lFlags & DDPF_RGB) && got.lRGBBitCount == want.lRGBBitCount && got.lRBitMask == want.lRBitMask &&
      got.lGBitMask == want.lGBitMask && got.lBBitMask == want.lBBitMask)
    return S_OK;
  reason = "an off-screen surface takes the primary's pixel format (" + std::to_string(want.lRGBBitCount) +
           "-bit RGB, masks " + hex(want.lRBitMask) + "/" + hex(want.lGBitMask) + "/" + hex(want.lBBitMask) + ")";
  return DDERR_INVALIDPIXELFORMAT;
}

std::string text(const RECT& r) {
  // NOTE: starts from a std::string, not a literal: g++ 12 at -O3 warns
  // (-Wrestrict, a false positive) on a literal + std::string&&.
  return std::string("(") + std::to_string(r.Left) + ", " + std::to_string(r.Top) + ")-(" + std::to_string(r.Right) + ", " +
         std::to_string(r.Bottom) + ")";
}

HRESULT checkBltRects(const RECT& dest, const RECT& src, std::int32_t srcWidth, std::int32_t srcHeight, bool& draws,
                      std::string& reason) {
  // Right and Bottom are exclusive, so the whole of a 640x480 surface is (0, 0)-(640, 480).
  if (src.Left < 0 || src.Top < 0 || src.Right > srcWidth || src.Bottom > srcHeight || src.Right <= src.Left ||
      src.Bottom <= src.Top) {
    reason = "source rectangle " + text(src) + " is not a non-empty part of the " + std::to_string(srcWidth) + "x" +
             std::to_string(srcHeight) + " source surface";
    return DDERR_INVALIDRECT;
  }
  // The destination has no bounds test, as it may lie partly or wholly off the screen; visibleClip
  // cuts it down.
  if (dest.Right < dest.Left || dest.Bottom < dest.Top) {
    reason = "destination rectangle " + text(dest) + " is inverted";
    return DDERR_INVALIDRECT;
  }
  // Set only when S_OK is returned. (10, 10)-(10, 50) has no width: it succeeds with `draws`
  // false.
  draws = dest.Right > dest.Left && dest.Bottom > dest.Top;
  return S_OK;
}

blit::Rect visibleClip(const RECT& dest, const blit::Rect& window, const blit::Rect& screen) {
  // For example, dest (30, 40)-(200, 350) with window (50, 50)-(400, 300) on a 1024x768 screen
  // leaves (50, 50)-(200, 300).
  return blit::intersect(blit::intersect(toRect(dest), window), screen);
}

std::optional<std::string> nativePath(std::u16string_view path, std::string& reason) {
  if (path.empty()) {
    reason = "the path is empty";
    return std::nullopt;
  }
  // The program writes `\` or `/` between folders; a lone U+DC00 + byte is a
  // byte of the name as it is on disk (App.Path carries a folder's `\` and
  // its bytes that are not UTF-8 so), never a separator.
  std::u16string separated(path);
  // Done before the conversion, while a name's own byte 0x5C is still U+DC5C and differs from a
  // real backslash. In the converted bytes the two would look the same.
  std::replace(separated.begin(), separated.end(), u'\\', u'/');
  std::optional<std::string> out = utf::toBytes(separated);
  if (!out) {
    reason = "the path is not valid UTF-16 (an unpaired surrogate)";
    return std::nullopt;
  }
  // Tested on the converted bytes, so it catches U+0000 and a lone U+DC00 alike. The path is later
  // opened as a C string, which would end at the NUL and name another file.
  if (out->find('\0') != std::string::npos) {
    reason = "the path holds a NUL character";
    return std::nullopt;
  }
  return out;
}

}  // namespace dx7::detail
