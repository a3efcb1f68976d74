// The two kinds of DirectDrawSurface7 over X11. Only the primary is a
// blit's destination: it stretches an off-screen surface's picture into the
// presentation buffer and hands that to the X server, into the clipper's
// window or onto the root window.

#include <string>

#include "platform/dx7/checks.h"
#include "platform/dx7/x11_objects.h"
#include "platform/x11/connection.h"
#include "platform/x11/windows.h"

namespace dx7::detail {

HRESULT Surface::SetClipper(DirectDrawClipper* clipper) {
  if (!clipper) {
    clipper_ = nullptr;
    return S_OK;
  }
  auto* ours = dynamic_cast<Clipper*>(clipper);
  if (!ours) return report("SetClipper", DDERR_INVALIDOBJECT, "the clipper is not one of this layer's");
  clipper_ = com::Ptr<Clipper>(ours);
  return S_OK;
}

HRESULT Surface::Blt(RECT& destRect, DirectDrawSurface7* src, RECT& srcRect, std::int32_t flags,
                     std::int32_t* result) {
  HRESULT hr = guarded("Blt", [&] { return blit(destRect, src, srcRect, flags); });
  if (result) *result = hr;
  return hr;
}

HRESULT OffscreenSurface::blit(const RECT&, DirectDrawSurface7*, const RECT&, std::int32_t) {
  return report("Blt", DDERR_UNSUPPORTED, "blits onto an off-screen surface are not supported");
}

HRESULT PrimarySurface::blit(const RECT& dest, DirectDrawSurface7* src, const RECT& srcRect, std::int32_t flags) {
  const char* op = "Blt";
  // DDBLT_WAIT or not, the call returns once the server has the pixels:
  // there is no blitter to be busy.
  if (flags & ~DDBLT_WAIT)
    return report(op, DDERR_UNSUPPORTED,
                  "flags " + com::hex(static_cast<std::uint32_t>(flags)) + " are not supported; only DDBLT_WAIT");
  if (!src) return report(op, DDERR_INVALIDPARAMS, "no source surface");
  if (!dynamic_cast<Surface*>(src)) return report(op, DDERR_INVALIDOBJECT, "the source surface is not one of this layer's");
  auto* source = dynamic_cast<OffscreenSurface*>(src);
  if (!source) return report(op, DDERR_UNSUPPORTED, "the source is a primary surface");
  const Picture& picture = source->picture();
  std::string reason;
  bool draws = false;
  if (HRESULT hr = checkBltRects(dest, srcRect, picture.width, picture.height, draws, reason); failed(hr))
    return report(op, hr, reason);
  if (!draws) return S_OK;

  Root& root = device_->root();
  if (HRESULT hr = root.screen(op); failed(hr)) return hr;  // nothing to query unless the connection changed
  const ScreenInfo& screen = root.screenInfo();
  xcb_window_t target = screen.root;
  xcb_gcontext_t gc = screen.rootGc;
  const blit::Rect bounds = root.bounds(toRect(dest));
  blit::Rect area = bounds;
  if (clipper_) {
    if (!clipper_->window()) return report(op, DDERR_NOCLIPLIST, "the clipper has no window (SetHWnd)");
    WindowArea window;
    if (HRESULT hr = root.findWindow(op, clipper_->window(), &window); failed(hr)) return hr;
    target = xWindow(clipper_->window());
    gc = screen.windowGc;
    area = window.inside;
  } else if (!gc) {
    return report(op, DDERR_UNSUPPORTED,
                  "the root window is of another visual than the primary's: a blit needs a clipper");
  }
  // Only what can show is scaled: the destination on the window and on the
  // screen. The X server clips that to the window's visible region.
  const blit::Rect clip = visibleClip(dest, area, bounds);
  if (clip.empty()) return S_OK;
  // A window of the program's not yet shown (the blit of Load, before the
  // first map) would draw nothing: the server's work and its round trip are
  // left out, and the call succeeds as the drawing would have.
  if (x11::hidden(target)) return S_OK;
  const Presenter::Content content{source->key(), toRect(srcRect), toRect(dest), clip};
  // The same picture at the same place of one of the run time's windows,
  // with nothing read since that may have changed what it shows (the
  // program presents each repaint twice): the server shows it already.
  const int x = clip.left - area.left, y = clip.top - area.top;
  const std::optional<unsigned long> changes = clipper_ ? x11::changes(target) : std::nullopt;
  const std::optional<Presenter::Shown> shown =
      changes ? std::optional<Presenter::Shown>(Presenter::Shown{target, content, x, y, *changes}) : std::nullopt;
  if (shown && screen.presenter->showing(*shown)) return S_OK;
  // The buffer may still hold this very stretch (the same picture read again
  // on the next repaint): then only the presentation is repeated.
  blit::View image;
  if (HRESULT hr = screen.presenter->buffer(clip.width(), clip.height(), image, reason); failed(hr))
    return report(op, hr, reason);
  if (!screen.presenter->holds(content)) {
    blit::stretch(picture.view(), toRect(srcRect), image, toRect(dest), clip, screen.format.bytesPerPixel);
    screen.presenter->setContent(content);
  }
  x11::ErrorTrap trap(root.dpy());
  screen.presenter->put(target, gc, x, y);
  if (int code = trap.sync()) {
    screen.presenter->setShown(std::nullopt);
    return report(op, fromXError(code),
                  (clipper_ ? windowName(clipper_->window()) : std::string("the root window")) + ": " + trap.text());
  }
  screen.presenter->setShown(shown);
  return S_OK;
}

}  // namespace dx7::detail
