#pragma once
// The argument checks and rectangle arithmetic of the DirectDraw calls, with
// no X in them, so they are tested on their own. Each check returns S_OK or
// the failing status and fills `reason` with the precise words that the call
// writes to stderr. Internal to platform/dx7.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/blit/blit.h"
#include "platform/dx7/dx7.h"

namespace dx7::detail {

// The largest surface we allocate in client memory, and the largest file
// CreateSurfaceFromFile reads.
inline constexpr std::uint64_t kMaxSurfaceBytes = 256u << 20;
inline constexpr std::uint64_t kMaxFileBytes = 256u << 20;

enum class SurfaceKind { primary, offscreen };

// What CreateSurface may be asked for: a primary surface (screen-sized, so
// no width or height), or an off-screen plain surface with a positive width
// and height. DDSCAPS_SYSTEMMEMORY is accepted: all our surfaces are.
HRESULT checkCreateDesc(const DDSURFACEDESC2& desc, int bytesPerPixel, SurfaceKind& kind, std::string& reason);

// A width × height surface (both positive) of that pixel size must fit in
// kMaxSurfaceBytes, whether CreateSurface asks for it or a file's headers
// claim it.
HRESULT checkSurfaceSize(std::int32_t width, std::int32_t height, int bytesPerPixel, std::string& reason);

// What CreateSurfaceFromFile may be asked for: an off-screen plain surface
// whose size comes from the file.
HRESULT checkFileDesc(const DDSURFACEDESC2& desc, std::string& reason);

// A requested pixel format (DDSD_PIXELFORMAT) must be the primary's.
HRESULT checkPixelFormat(const DDSURFACEDESC2& desc, const blit::PixelFormat& format, std::string& reason);

// The DDPIXELFORMAT record of a pixel format (the primary's, as a surface
// made from a file reports it).
DDPIXELFORMAT toDdPixelFormat(const blit::PixelFormat& format);

// Blt's rectangles: the source must be non-empty and inside the width × height
// source surface; the destination must not be inverted. `draws` is false for
// an empty destination, which succeeds without drawing.
HRESULT checkBltRects(const RECT& dest, const RECT& src, std::int32_t srcWidth, std::int32_t srcHeight, bool& draws,
                      std::string& reason);

inline blit::Rect toRect(const RECT& r) { return {r.Left, r.Top, r.Right, r.Bottom}; }

// The part of `dest` (screen coordinates) that can show: on the window's
// drawable area and on the screen, both in screen coordinates. Empty when
// nothing shows.
blit::Rect visibleClip(const RECT& dest, const blit::Rect& window, const blit::Rect& screen);

// Text of a RECT for messages: "(l, t)-(r, b)".
std::string text(const RECT& r);

// The path as the OS takes it: UTF-16 to UTF-8 with both `\` and `/` as
// separators, written `/`, and each lone U+DC00..U+DCFF as the byte it
// stands for (utf::toBytes). Nothing is returned for an empty path, another
// unpaired surrogate or a NUL character; `reason` then says which.
std::optional<std::string> nativePath(std::u16string_view path, std::string& reason);

}  // namespace dx7::detail
