// The DirectX 7 objects over X11.
//
// Root (DirectX7) is the long-lived object: it holds the process's shared X
// connection, the screen's pixel format (queried once), two GCs and the
// presentation buffer (present.h), which every device and blit reuses.
// Device (DirectDraw7) keeps a reference to its root, its cooperative
// window and its one primary surface. Surface (DirectDrawSurface7) is
// either the primary (the screen, drawn through a bound Clipper into the
// clipper's window, or onto the root window without one) or an off-screen
// surface of client memory in the primary's format, whose pixels of a
// picture file come from the root's PixelPool (picture.h) and go back to it
// when the surface goes; the surface keeps its root, so no buffer outlives
// the pool. Clipper
// (DirectDrawClipper) only names a window: the X server clips drawing in a
// window to its visible region, which is exactly a clipper's job.
//
// Every call checks its arguments first (checks.h), traps the X errors of
// its own requests by serial (x11::ErrorTrap) and syncs, so an X error
// becomes that call's status. A failed call writes one line to stderr:
//   brackenfell: <operation>: <status name>: <reason>
// Nothing here ends the process.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <bit>
#include <cstdio>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "platform/blit/blit.h"
#include "platform/com/ptr.h"
#include "platform/com/registry.h"
#include "platform/com/unknown.h"
#include "platform/dx7/checks.h"
#include "platform/dx7/dx7.h"
#include "platform/dx7/picture.h"
#include "platform/dx7/present.h"
#include "platform/dx7/x11.h"
#include "platform/x11/connection.h"

namespace dx7 {
namespace {

using detail::Picture;
using detail::Presenter;

// DirectDraw's names for the common statuses it shares, then the table.
std::string statusName(HRESULT hr) {
  switch (hr) {
    case DDERR_INVALIDPARAMS: return "DDERR_INVALIDPARAMS";
    case DDERR_OUTOFMEMORY: return "DDERR_OUTOFMEMORY";
    case DDERR_UNSUPPORTED: return "DDERR_UNSUPPORTED";
    case DDERR_GENERIC: return "DDERR_GENERIC";
    default: return com::statusName(hr);
  }
}

// Reports a failed call in one line on stderr and returns its status.
HRESULT fail(const char* operation, HRESULT hr, const std::string& reason) {
  std::string line = "brackenfell: ";
  line.append(operation).append(": ").append(statusName(hr)).append(": ").append(reason).append("\n");
  std::fputs(line.c_str(), stderr);
  return hr;
}

// The status of a call whose request drew an X error.
HRESULT fromXError(int code) {
  switch (code) {
    case BadAlloc: return DDERR_OUTOFMEMORY;
    case BadWindow:
    case BadDrawable:
    case BadMatch:
    case BadValue: return DDERR_INVALIDPARAMS;
    default: return DDERR_GENERIC;
  }
}

std::string windowName(HWND w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "window 0x%X", static_cast<unsigned>(w));
  return buf;
}

const char* visualClassName(int c) {
  switch (c) {
    case StaticGray: return "StaticGray";
    case GrayScale: return "GrayScale";
    case StaticColor: return "StaticColor";
    case PseudoColor: return "PseudoColor";
    case TrueColor: return "TrueColor";
    case DirectColor: return "DirectColor";
    default: return "unknown";
  }
}

// A window's drawable area (inside its border) in screen coordinates.
struct WindowArea {
  blit::Rect inside;
  int border = 0;
};

// What the root learns about the screen once.
struct ScreenInfo {
  Window root = None;
  int depth = 0;
  blit::PixelFormat format;
  blit::Rect bounds;
  GC windowGc = nullptr;  // draws into a window, clipped by its children
  GC rootGc = nullptr;    // draws on the root over every window
  std::unique_ptr<Presenter> presenter;
};

class Device;
class Surface;
class Clipper;

class Root final : public com::Object<DirectX7> {
 public:
  HRESULT DirectDrawCreate(std::u16string_view guid, DirectDraw7** out) override;
  HRESULT GetWindowRect(HWND window, RECT& rect) override;

  // The connection and the screen's format, queried on first use.
  HRESULT screen(const char* operation);
  const ScreenInfo& screenInfo() const { return screen_; }
  Display* dpy() const { return dpy_; }
  // The window's area, or a failure reported under `operation`.
  HRESULT windowArea(const char* operation, HWND window, WindowArea& out);
  // Only that the window exists on our screen (one request, where
  // windowArea needs two), or a failure reported under `operation`.
  HRESULT checkWindow(const char* operation, HWND window);
  // The memory every picture file is read into.
  detail::ReadBuffer& readBuffer() { return readBuffer_; }
  // The pixel buffers of the surfaces made from picture files.
  detail::PixelPool& pixelPool() { return pixelPool_; }
  // A number no other off-screen surface of this root has had, so that a
  // presentation can tell a surface from one made later at the same address.
  std::uint64_t nextSurfaceSerial() { return ++surfaces_; }

 private:
  ~Root() override;
  HRESULT connect(const char* operation);
  HRESULT checkArgument(const char* operation, HWND window);

  Display* dpy_ = nullptr;
  bool ready_ = false;
  ScreenInfo screen_;
  detail::ReadBuffer readBuffer_;
  detail::PixelPool pixelPool_;
  std::uint64_t surfaces_ = 0;
};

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
  void primaryGone(const Surface* s) {
    if (primary_ == s) primary_ = nullptr;
  }

 private:
  ~Device() override = default;

  com::Ptr<Root> root_;
  HWND cooperative_ = 0;
  const Surface* primary_ = nullptr;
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

class Surface final : public com::Object<DirectDrawSurface7> {
 public:
  // The primary surface of `device`.
  explicit Surface(Device* device) : device_(device) {}
  // An off-screen surface of `root` holding `picture`. Its pixels never
  // change (nothing blits onto an off-screen surface), so `serial` names them.
  Surface(Root* root, Picture picture, std::uint64_t serial)
      : root_(root), picture_(std::move(picture)), serial_(serial) {}

  HRESULT SetClipper(DirectDrawClipper* clipper) override;
  HRESULT Blt(RECT& destRect, DirectDrawSurface7* src, RECT& srcRect, std::int32_t flags,
              std::int32_t* result) override;

  bool primary() const { return static_cast<bool>(device_); }
  const Picture& picture() const { return picture_; }
  std::uint64_t serial() const { return serial_; }

 private:
  ~Surface() override {
    if (device_) device_->primaryGone(this);
  }
  HRESULT blit(const RECT& dest, DirectDrawSurface7* src, const RECT& srcRect, std::int32_t flags);

  com::Ptr<Device> device_;  // set for the primary only
  com::Ptr<Clipper> clipper_;
  // NOTE: declared before the picture, so the picture's buffer goes back to
  // the root's pool before the root may go.
  com::Ptr<Root> root_;  // set for an off-screen surface only
  Picture picture_;
  std::uint64_t serial_ = 0;
};

// Hands a new object to an out-parameter as the interface T.
template <class T, class Impl>
HRESULT give(Impl* object, T** out) {
  *out = object;
  return S_OK;
}

// ---- Root ----------------------------------------------------------------

Root::~Root() {
  if (!ready_) return;
  // NOTE: the run time may have closed the connection before releasing us;
  // then the server has freed our GCs and its side of the segment already.
  if (x11::current() == dpy_) {
    screen_.presenter->release();
    XFreeGC(dpy_, screen_.windowGc);
    XFreeGC(dpy_, screen_.rootGc);
    XFlush(dpy_);
  } else {
    screen_.presenter->abandon();
  }
}

HRESULT Root::connect(const char* operation) {
  if (dpy_ && x11::current() == dpy_) return S_OK;
  if (ready_) {
    // The connection was closed and opened again under us: start afresh.
    screen_.presenter->abandon();
    screen_ = {};
    ready_ = false;
  }
  dpy_ = x11::display();
  if (!dpy_) return fail(operation, DDERR_NODIRECTDRAWHW, x11::openError());
  return S_OK;
}

HRESULT Root::screen(const char* operation) {
  if (HRESULT hr = connect(operation); failed(hr)) return hr;
  if (ready_) return S_OK;
  const int n = DefaultScreen(dpy_);
  Visual* visual = DefaultVisual(dpy_, n);
  const int depth = DefaultDepth(dpy_, n);
  if (visual->c_class != TrueColor)
    return fail(operation, DDERR_UNSUPPORTEDFORMAT,
                std::string("the screen's default visual is ") + visualClassName(visual->c_class) + " of depth " +
                    std::to_string(depth) + "; only TrueColor is supported");
  int bitsPerPixel = 0, count = 0;
  if (XPixmapFormatValues* formats = XListPixmapFormats(dpy_, &count)) {
    for (int i = 0; i < count; ++i)
      if (formats[i].depth == depth) bitsPerPixel = formats[i].bits_per_pixel;
    XFree(formats);
  }
  const bool wide = (depth == 24 || depth == 32) && bitsPerPixel == 32;
  const bool narrow = (depth == 15 || depth == 16) && bitsPerPixel == 16;
  if (!wide && !narrow)
    return fail(operation, DDERR_UNSUPPORTEDFORMAT,
                "a TrueColor screen of depth " + std::to_string(depth) + " at " + std::to_string(bitsPerPixel) +
                    " bits per pixel is not supported; only depth 24 or 32 at 32 bits, 16 or 15 at 16 bits");

  screen_.root = RootWindow(dpy_, n);
  screen_.depth = depth;
  screen_.format = {bitsPerPixel / 8, static_cast<std::uint32_t>(visual->red_mask),
                    static_cast<std::uint32_t>(visual->green_mask), static_cast<std::uint32_t>(visual->blue_mask)};
  screen_.bounds = {0, 0, DisplayWidth(dpy_, n), DisplayHeight(dpy_, n)};
  // Shared memory only where the server reads our bytes as they are.
  const bool shm = XShmQueryExtension(dpy_) && ImageByteOrder(dpy_) == LSBFirst &&
                   std::endian::native == std::endian::little;
  const std::size_t screenBytes =
      std::size_t(screen_.bounds.width()) * std::size_t(screen_.bounds.height()) * std::size_t(bitsPerPixel / 8);
  screen_.presenter = std::make_unique<Presenter>(dpy_, depth, screen_.format, shm, screenBytes);
  XGCValues values{};
  values.subwindow_mode = IncludeInferiors;
  values.graphics_exposures = False;
  screen_.rootGc = XCreateGC(dpy_, screen_.root, GCSubwindowMode | GCGraphicsExposures, &values);
  values.subwindow_mode = ClipByChildren;
  screen_.windowGc = XCreateGC(dpy_, screen_.root, GCSubwindowMode | GCGraphicsExposures, &values);
  ready_ = true;
  return S_OK;
}

HRESULT Root::checkArgument(const char* operation, HWND window) {
  if (HRESULT hr = connect(operation); failed(hr)) return hr;
  if (window == 0) return fail(operation, DDERR_INVALIDPARAMS, "window handle 0 names no window");
  return S_OK;
}

HRESULT Root::checkWindow(const char* operation, HWND window) {
  if (HRESULT hr = checkArgument(operation, window); failed(hr)) return hr;
  const Window w = static_cast<Window>(static_cast<std::uint32_t>(window));
  x11::ErrorTrap trap(dpy_);
  Window root = None;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  Status got = XGetGeometry(dpy_, w, &root, &x, &y, &width, &height, &border, &depth);
  if (int code = trap.sync())
    return fail(operation, fromXError(code), windowName(window) + ": " + trap.text());
  if (!got) return fail(operation, DDERR_INVALIDPARAMS, windowName(window) + ": not a window");
  if (root != RootWindow(dpy_, DefaultScreen(dpy_)))
    return fail(operation, DDERR_INVALIDPARAMS, windowName(window) + ": on another screen");
  return S_OK;
}

HRESULT Root::windowArea(const char* operation, HWND window, WindowArea& out) {
  if (HRESULT hr = checkArgument(operation, window); failed(hr)) return hr;
  const Window w = static_cast<Window>(static_cast<std::uint32_t>(window));
  x11::ErrorTrap trap(dpy_);
  Window root = None, child = None;
  int x = 0, y = 0, ox = 0, oy = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  Status got = XGetGeometry(dpy_, w, &root, &x, &y, &width, &height, &border, &depth);
  Bool same = got ? XTranslateCoordinates(dpy_, w, root, 0, 0, &ox, &oy, &child) : False;
  if (int code = trap.sync())
    return fail(operation, fromXError(code), windowName(window) + ": " + trap.text());
  if (!got || !same) return fail(operation, DDERR_INVALIDPARAMS, windowName(window) + ": not a window");
  if (root != RootWindow(dpy_, DefaultScreen(dpy_)))
    return fail(operation, DDERR_INVALIDPARAMS, windowName(window) + ": on another screen");
  out.inside = {ox, oy, ox + static_cast<int>(width), oy + static_cast<int>(height)};
  out.border = static_cast<int>(border);
  return S_OK;
}

HRESULT Root::DirectDrawCreate(std::u16string_view guid, DirectDraw7** out) {
  const char* op = "DirectDrawCreate";
  if (!out) return fail(op, DDERR_INVALIDPARAMS, "no place for the new device");
  *out = nullptr;
  if (!guid.empty())
    return fail(op, DDERR_INVALIDDIRECTDRAWGUID,
                "driver \"" + detail::utf8(guid) + "\" is unknown; only \"\" (the X display) is available");
  if (HRESULT hr = screen(op); failed(hr)) return hr;
  return give(new Device(this), out);
}

HRESULT Root::GetWindowRect(HWND window, RECT& rect) {
  WindowArea area;
  if (HRESULT hr = windowArea("GetWindowRect", window, area); failed(hr)) return hr;
  // The whole rectangle, border included, as Win32 measures a window.
  rect = {area.inside.left - area.border, area.inside.top - area.border, area.inside.right + area.border,
          area.inside.bottom + area.border};
  return S_OK;
}

// ---- Device --------------------------------------------------------------

HRESULT Device::SetCooperativeLevel(HWND window, std::int32_t flags) {
  const char* op = "SetCooperativeLevel";
  if (flags != DDSCL_NORMAL) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "level 0x%X is not supported; only DDSCL_NORMAL (windowed)",
                  static_cast<unsigned>(flags));
    return fail(op, DDERR_INVALIDPARAMS, buf);
  }
  if (HRESULT hr = root_->checkWindow(op, window); failed(hr)) return hr;
  cooperative_ = window;
  return S_OK;
}

HRESULT Device::CreateSurface(DDSURFACEDESC2& desc, DirectDrawSurface7** out) {
  const char* op = "CreateSurface";
  if (!out) return fail(op, DDERR_INVALIDPARAMS, "no place for the new surface");
  *out = nullptr;
  if (!cooperative_) return fail(op, DDERR_NOCOOPERATIVELEVELSET, "SetCooperativeLevel has not been called");
  const blit::PixelFormat& format = root_->screenInfo().format;
  std::string reason;
  detail::SurfaceKind kind;
  if (HRESULT hr = detail::checkCreateDesc(desc, format.bytesPerPixel, kind, reason); failed(hr))
    return fail(op, hr, reason);
  if (kind == detail::SurfaceKind::primary) {
    if (primary_) return fail(op, DDERR_PRIMARYSURFACEALREADYEXISTS, "this device has a primary surface already");
    auto* s = new Surface(this);
    primary_ = s;
    return give(s, out);
  }
  if (HRESULT hr = detail::checkPixelFormat(desc, format, reason); failed(hr)) return fail(op, hr, reason);
  Picture blank = detail::blankPicture(desc.lWidth, desc.lHeight, format.bytesPerPixel);
  if (blank.words.empty())
    return fail(op, DDERR_OUTOFMEMORY,
                "no memory for a " + std::to_string(desc.lWidth) + "x" + std::to_string(desc.lHeight) + " surface");
  return give(new Surface(root_.get(), std::move(blank), root_->nextSurfaceSerial()), out);
}

HRESULT Device::CreateSurfaceFromFile(std::u16string_view file, DDSURFACEDESC2& desc, DirectDrawSurface7** out) {
  const char* op = "CreateSurfaceFromFile";
  if (!out) return fail(op, DDERR_INVALIDPARAMS, "no place for the new surface");
  *out = nullptr;
  if (!cooperative_) return fail(op, DDERR_NOCOOPERATIVELEVELSET, "SetCooperativeLevel has not been called");
  std::string reason;
  if (HRESULT hr = detail::checkFileDesc(desc, reason); failed(hr)) return fail(op, hr, reason);
  std::optional<std::string> path = detail::nativePath(file, reason);
  if (!path) return fail(op, DDERR_INVALIDPARAMS, std::string("\"") + detail::utf8(file) + "\": " + reason);
  const blit::PixelFormat& format = root_->screenInfo().format;
  std::span<const std::uint8_t> bytes;
  if (HRESULT hr = detail::readFile(*path, root_->readBuffer(), bytes, reason); failed(hr))
    return fail(op, hr, *path + ": " + reason);
  Picture picture;
  if (HRESULT hr = detail::decodePicture(bytes, format, &root_->pixelPool(), picture, reason); failed(hr))
    return fail(op, hr, *path + ": " + reason);
  desc.lFlags |= DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  desc.lWidth = picture.width;
  desc.lHeight = picture.height;
  desc.ddpfPixelFormat = detail::describe(format);
  return give(new Surface(root_.get(), std::move(picture), root_->nextSurfaceSerial()), out);
}

HRESULT Device::CreateClipper(std::int32_t flags, DirectDrawClipper** out) {
  const char* op = "CreateClipper";
  if (!out) return fail(op, DDERR_INVALIDPARAMS, "no place for the new clipper");
  *out = nullptr;
  if (flags != 0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "flags 0x%X are not supported; only 0", static_cast<unsigned>(flags));
    return fail(op, DDERR_INVALIDPARAMS, buf);
  }
  return give(new Clipper(root_.get()), out);
}

// ---- Clipper -------------------------------------------------------------

HRESULT Clipper::SetHWnd(HWND window) {
  if (HRESULT hr = root_->checkWindow("SetHWnd", window); failed(hr)) return hr;
  window_ = window;
  return S_OK;
}

// ---- Surface -------------------------------------------------------------

HRESULT Surface::SetClipper(DirectDrawClipper* clipper) {
  if (!clipper) {
    clipper_ = nullptr;
    return S_OK;
  }
  auto* ours = dynamic_cast<Clipper*>(clipper);
  if (!ours) return fail("SetClipper", DDERR_INVALIDOBJECT, "the clipper is not one of this layer's");
  clipper_ = com::Ptr<Clipper>(ours);
  return S_OK;
}

HRESULT Surface::Blt(RECT& destRect, DirectDrawSurface7* src, RECT& srcRect, std::int32_t flags,
                     std::int32_t* result) {
  HRESULT hr = blit(destRect, src, srcRect, flags);
  if (result) *result = hr;
  return hr;
}

HRESULT Surface::blit(const RECT& dest, DirectDrawSurface7* src, const RECT& srcRect, std::int32_t flags) {
  const char* op = "Blt";
  if (!primary()) return fail(op, DDERR_UNSUPPORTED, "blits onto an off-screen surface are not supported");
  // DDBLT_WAIT or not, the call returns once the server has the pixels:
  // there is no blitter to be busy.
  if (flags & ~DDBLT_WAIT) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "flags 0x%X are not supported; only DDBLT_WAIT", static_cast<unsigned>(flags));
    return fail(op, DDERR_UNSUPPORTED, buf);
  }
  if (!src) return fail(op, DDERR_INVALIDPARAMS, "no source surface");
  auto* source = dynamic_cast<Surface*>(src);
  if (!source) return fail(op, DDERR_INVALIDOBJECT, "the source surface is not one of this layer's");
  if (source->primary()) return fail(op, DDERR_UNSUPPORTED, "the source is a primary surface");
  const Picture& picture = source->picture();
  std::string reason;
  bool draws = false;
  if (HRESULT hr = detail::checkBltRects(dest, srcRect, picture.width, picture.height, draws, reason); failed(hr))
    return fail(op, hr, reason);
  if (!draws) return S_OK;

  Root& root = device_->root();
  if (HRESULT hr = root.screen(op); failed(hr)) return hr;  // nothing to query unless the connection changed
  const ScreenInfo& screen = root.screenInfo();
  Window target = screen.root;
  GC gc = screen.rootGc;
  blit::Rect area = screen.bounds;
  if (clipper_) {
    if (!clipper_->window()) return fail(op, DDERR_NOCLIPLIST, "the clipper has no window (SetHWnd)");
    WindowArea window;
    if (HRESULT hr = root.windowArea(op, clipper_->window(), window); failed(hr)) return hr;
    target = static_cast<Window>(static_cast<std::uint32_t>(clipper_->window()));
    gc = screen.windowGc;
    area = window.inside;
  }
  // Only what can show is scaled: the destination on the window and on the
  // screen. The X server clips that to the window's visible region.
  const blit::Rect clip = detail::visibleClip(dest, area, screen.bounds);
  if (clip.empty()) return S_OK;
  blit::View image;
  if (HRESULT hr = screen.presenter->buffer(clip.width(), clip.height(), image, reason); failed(hr))
    return fail(op, hr, reason);
  // The buffer may still hold this very stretch (the program presents the
  // same picture twice per repaint): then only the presentation is repeated.
  const detail::Presenter::Content content{source->serial(), detail::toRect(srcRect), detail::toRect(dest), clip};
  if (!screen.presenter->holds(content)) {
    blit::stretch(picture.view(), detail::toRect(srcRect), image, detail::toRect(dest), clip,
                  screen.format.bytesPerPixel);
    screen.presenter->setContent(content);
  }
  x11::ErrorTrap trap(root.dpy());
  screen.presenter->put(target, gc, clip.left - area.left, clip.top - area.top);
  if (int code = trap.sync())
    return fail(op, fromXError(code), (clipper_ ? windowName(clipper_->window()) : std::string("the root window")) +
                                          ": " + trap.text());
  return S_OK;
}

// ---- Registration ----------------------------------------------------------

HRESULT createRoot(const com::IID& iid, void** out) {
  auto* root = new (std::nothrow) Root;
  if (!root) return com::E_OUTOFMEMORY;
  HRESULT hr = root->QueryInterface(iid, out);
  root->Release();
  return hr;
}

}  // namespace

void registerX11Classes() {
  com::registerClass(kDirectX7Class, createRoot);
  static constexpr struct {
    HRESULT status;
    const char* name;
  } kNames[] = {
      {DDERR_INVALIDCAPS, "DDERR_INVALIDCAPS"},
      {DDERR_INVALIDCLIPLIST, "DDERR_INVALIDCLIPLIST"},
      {DDERR_INVALIDMODE, "DDERR_INVALIDMODE"},
      {DDERR_INVALIDOBJECT, "DDERR_INVALIDOBJECT"},
      {DDERR_INVALIDPIXELFORMAT, "DDERR_INVALIDPIXELFORMAT"},
      {DDERR_INVALIDRECT, "DDERR_INVALIDRECT"},
      {DDERR_NOCLIPLIST, "DDERR_NOCLIPLIST"},
      {DDERR_NOCOOPERATIVELEVELSET, "DDERR_NOCOOPERATIVELEVELSET"},
      {DDERR_NOTFOUND, "DDERR_NOTFOUND"},
      {DDERR_SURFACELOST, "DDERR_SURFACELOST"},
      {DDERR_TOOBIGSIZE, "DDERR_TOOBIGSIZE"},
      {DDERR_UNSUPPORTEDFORMAT, "DDERR_UNSUPPORTEDFORMAT"},
      {DDERR_INVALIDDIRECTDRAWGUID, "DDERR_INVALIDDIRECTDRAWGUID"},
      {DDERR_NODIRECTDRAWHW, "DDERR_NODIRECTDRAWHW"},
      {DDERR_PRIMARYSURFACEALREADYEXISTS, "DDERR_PRIMARYSURFACEALREADYEXISTS"},
      {DDERR_NOHWND, "DDERR_NOHWND"},
  };
  for (const auto& n : kNames) com::registerStatusName(n.status, n.name);
}

}  // namespace dx7
