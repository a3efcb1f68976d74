// The DirectX 7 objects over X11.
//
// Root (DirectX7) is the long-lived object: it holds the process's shared X
// connection, the pixel format of the program's visual (platform/x11/visual.h,
// taken once; the screen's size is read per blit, as it may change), two
// GCs and the
// presentation buffer (present.h), which every device and blit reuses.
// Device (DirectDraw7) keeps a reference to its root, its cooperative
// window and its one primary surface. A surface (DirectDrawSurface7) is one
// of two classes: the primary (the screen, drawn through a bound Clipper
// into the clipper's window, or onto the root window without one), or an
// off-screen surface of client memory in the primary's format, whose pixels
// of a picture file come from the root's PixelPool (pixels.h) and go back
// to it when the surface goes; the off-screen surface keeps its root, so no
// buffer outlives the pool. Clipper (DirectDrawClipper) only names a window:
// the X server clips drawing in a window to its visible region, which is
// exactly a clipper's job.
//
// The classes are declared in x11_objects.h; this file holds the root and
// the registration, x11_device.cpp the device and the clipper,
// x11_surface.cpp the surfaces.
//
// Every call checks its arguments first (checks.h), traps the X errors of
// its own requests by serial (x11::ErrorTrap) and syncs, so an X error
// becomes that call's status; a call that sends nothing has nothing to
// wait for. Where the run time's own windows are and whether they live is
// known without a round trip (platform/x11/windows.h); any other handle is
// looked up on the server. A failed call writes one line to stderr:
//   brackenfell: <operation>: <status name>: <reason>
// Nothing here ends the process.

#include <X11/Xlib.h>  // the Display's screen and root (macros)
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "platform/com/registry.h"
#include "platform/dx7/x11_classes.h"
#include "platform/dx7/x11_objects.h"
#include "platform/utf/utf.h"
#include "platform/x11/connection.h"
#include "platform/x11/events.h"
#include "platform/x11/visual.h"
#include "platform/x11/windows.h"

namespace dx7 {
namespace detail {
namespace {

// A reply of XCB's, or its error, freed with it.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

// A GC for drawables of the depth of `on`: no GraphicsExpose events, and
// `mode` for drawing under the target's children.
xcb_gcontext_t screenGc(xcb_connection_t* c, xcb_drawable_t on, std::uint32_t mode) {
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const std::uint32_t values[] = {mode, 0};  // in the order of their bits
  xcb_create_gc(c, gc, on, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values);
  return gc;
}

}  // namespace

HRESULT report(const char* operation, HRESULT hr, std::string_view reason) noexcept {
  // Formatted, not built: no memory is taken. glibc formats into a buffer of
  // its own (8 KiB) before it writes to the unbuffered stderr, so the line
  // goes out in one write.
  char number[16];
  const char* name = com::findStatusName(hr);
  if (!name) {
    std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(hr));
    name = number;
  }
  std::fprintf(stderr, "brackenfell: %s: %s: %.*s\n", operation, name, static_cast<int>(reason.size()), reason.data());
  return hr;
}

HRESULT fromXError(int code) {
  switch (code) {
    case XCB_ALLOC: return DDERR_OUTOFMEMORY;
    case XCB_WINDOW:
    case XCB_DRAWABLE:
    case XCB_MATCH:
    case XCB_VALUE: return DDERR_INVALIDPARAMS;
    default: return DDERR_GENERIC;
  }
}

std::string windowName(HWND w) { return "window " + com::hex(static_cast<std::uint32_t>(w)); }

Root::~Root() {
  if (!ready_) return;
  // NOTE: the run time may have closed the connection before releasing us;
  // then the server has freed our GCs and its side of the segment already.
  if (x11::generation() == generation_) {
    screen_.presenter->release();
    xcb_connection_t* c = x11::xcb();
    xcb_free_gc(c, screen_.windowGc);
    if (screen_.rootGc) xcb_free_gc(c, screen_.rootGc);
    xcb_flush(c);
  } else {
    screen_.presenter->abandon();
  }
}

HRESULT Root::connect(const char* operation) {
  if (dpy_ && x11::generation() == generation_) return S_OK;
  if (ready_) {
    // The connection was closed and opened again under us: start afresh.
    screen_.presenter->abandon();
    screen_ = {};
    ready_ = false;
  }
  dpy_ = x11::display();
  if (!dpy_) return report(operation, DDERR_NODIRECTDRAWHW, x11::openError());
  generation_ = x11::generation();
  return S_OK;
}

HRESULT Root::screen(const char* operation) {
  if (HRESULT hr = connect(operation); failed(hr)) return hr;
  if (ready_) return S_OK;
  const int n = DefaultScreen(dpy_);
  // The run time's windows are of this visual (platform/x11/visual.h), so
  // the primary's pixels are in its format.
  const x11::WindowVisual& visual = x11::windowVisual();
  if (!visual.usable) return report(operation, DDERR_UNSUPPORTEDFORMAT, visual.reason);

  screen_.root = static_cast<xcb_window_t>(RootWindow(dpy_, n));
  // Depth 30 is 10 bits a channel (10-bit monitors) in the same 32-bit pixel;
  // the channels' places come from the visual's masks, whatever the depth.
  screen_.format = {visual.bitsPerPixel / 8, static_cast<std::uint32_t>(visual.redMask),
                    static_cast<std::uint32_t>(visual.greenMask), static_cast<std::uint32_t>(visual.blueMask)};
  // Shared memory only where the server reads our bytes as they are. The
  // connection asked whether the server has MIT-SHM when it opened (XCB's
  // record, answered by now); the presenter speaks it through XCB.
  const xcb_query_extension_reply_t* offered = xcb_get_extension_data(x11::xcb(), &xcb_shm_id);
  const bool shm = offered && offered->present &&
                   xcb_get_setup(x11::xcb())->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
                   std::endian::native == std::endian::little;
  screen_.presenter = std::make_unique<Presenter>(dpy_, x11::xcb(), screen_.root, visual.depth, screen_.format, shm, 0);
  bounds({});  // sets the buffer's bound from the screen's size
  // A GC draws only into drawables of the depth it was made for. On the
  // default visual that is the root's; for another visual the GC is made on
  // a 1x1 pixmap of its depth, freed at once: no window of ours need exist
  // yet (a device is made before its clipper names one), and it costs no
  // round trip.
  xcb_connection_t* c = x11::xcb();
  xcb_drawable_t gcDrawable = screen_.root;
  if (!visual.isDefault) {
    gcDrawable = xcb_generate_id(c);
    xcb_create_pixmap(c, static_cast<std::uint8_t>(visual.depth), gcDrawable, screen_.root, 1, 1);
  }
  screen_.windowGc = screenGc(c, gcDrawable, XCB_SUBWINDOW_MODE_CLIP_BY_CHILDREN);
  // Drawing on the root, over every window, takes the root's own visual:
  // only when it is the chosen one.
  if (visual.isDefault) screen_.rootGc = screenGc(c, screen_.root, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS);
  else xcb_free_pixmap(c, gcDrawable);
  ready_ = true;
  return S_OK;
}

blit::Rect Root::bounds(const blit::Rect& reach) {
  x11::ScreenSize screen = x11::screenSize();
  // A screen that grows reports the exposures it causes before the change
  // itself, and the repaint they start must see the new size: where the
  // drawing reaches past the edge known, what the socket holds is read
  // first (one read, and only then).
  if (reach.right > screen.width || reach.bottom > screen.height) {
    x11::events::readArrived();
    screen = x11::screenSize();
  }
  const blit::Rect b{0, 0, screen.width, screen.height};
  if (screen_.presenter)
    screen_.presenter->setScreenBytes(std::size_t(b.width()) * std::size_t(b.height()) *
                                      std::size_t(screen_.format.bytesPerPixel));
  return b;
}

HRESULT Root::findWindow(const char* operation, HWND window, WindowArea* area) {
  if (HRESULT hr = connect(operation); failed(hr)) return hr;
  if (window == 0) return report(operation, DDERR_INVALIDPARAMS, "window handle 0 names no window");
  // One of the run time's windows: the connection follows it from the
  // server's events, so it is known without asking while it lives and,
  // for its area, while its place on the screen is known exactly.
  const Window w = xWindow(window);
  if (!area) {
    if (x11::tracked(w)) return S_OK;
  } else if (std::optional<x11::Placement> p = x11::placement(w)) {
    area->inside = {p->x, p->y, p->x + p->width, p->y + p->height};
    area->border = p->border;
    return S_OK;
  }
  return askServer(operation, window, area);
}

// Both questions go out together and their answers are awaited together:
// one round trip. Their errors come back with the answers, to this call
// alone; the first one is the call's.
HRESULT Root::askServer(const char* operation, HWND window, WindowArea* area) {
  xcb_connection_t* c = x11::xcb();
  const xcb_window_t w = xWindow(window);
  const auto screenRoot = static_cast<xcb_window_t>(DefaultRootWindow(dpy_));
  const xcb_get_geometry_cookie_t geometry = xcb_get_geometry(c, w);
  // Where the window is on the screen only when asked: one request more.
  xcb_translate_coordinates_cookie_t place{};
  if (area) place = xcb_translate_coordinates(c, w, screenRoot, 0, 0);
  xcb_generic_error_t* error = nullptr;
  auto got = reply(xcb_get_geometry_reply(c, geometry, &error));
  auto geometryError = reply(error);
  error = nullptr;
  auto placed = reply<xcb_translate_coordinates_reply_t>(nullptr);
  if (area) placed = reply(xcb_translate_coordinates_reply(c, place, &error));
  auto placeError = reply(error);
  if (const xcb_generic_error_t* e = geometryError ? geometryError.get() : placeError.get())
    return report(operation, fromXError(e->error_code),
                  windowName(window) + ": " + x11::errorText(e->error_code, e->major_code));
  // No answer and no error: the connection has gone, as a wait through
  // Xlib would have found.
  if (xcb_connection_has_error(c)) x11::detail::lost();
  if (!got || (area && !placed)) return report(operation, DDERR_INVALIDPARAMS, windowName(window) + ": not a window");
  if (got->root != screenRoot) return report(operation, DDERR_INVALIDPARAMS, windowName(window) + ": on another screen");
  if (area) {
    const int ox = placed->dst_x, oy = placed->dst_y;
    area->inside = {ox, oy, ox + static_cast<int>(got->width), oy + static_cast<int>(got->height)};
    area->border = static_cast<int>(got->border_width);
    x11::learnPlace(w, ox, oy);  // one of ours whose place was unknown: known from now on
  }
  return S_OK;
}

HRESULT Root::DirectDrawCreate(std::u16string_view guid, DirectDraw7** out) {
  const char* op = "DirectDrawCreate";
  return guarded(op, [&] {
    if (!out) return report(op, DDERR_INVALIDPARAMS, "no place for the new device");
    *out = nullptr;
    if (!guid.empty())
      return report(op, DDERR_INVALIDDIRECTDRAWGUID,
                    "driver \"" + utf::toUtf8(guid) + "\" is unknown; only \"\" (the X display) is available");
    if (HRESULT hr = screen(op); failed(hr)) return hr;
    return give(op, create<Device>(this), out);
  });
}

HRESULT Root::GetWindowRect(HWND window, RECT& rect) {
  const char* op = "GetWindowRect";
  return guarded(op, [&] {
    WindowArea area;
    if (HRESULT hr = findWindow(op, window, &area); failed(hr)) return hr;
    // The whole rectangle, border included, as Win32 measures a window.
    rect = {area.inside.left - area.border, area.inside.top - area.border, area.inside.right + area.border,
            area.inside.bottom + area.border};
    return S_OK;
  });
}

// ---- Registration ----------------------------------------------------------

namespace {

HRESULT createRoot(const com::IID& iid, void** out) {
  Root* root = create<Root>();
  if (!root) return com::E_OUTOFMEMORY;
  HRESULT hr = root->QueryInterface(iid, out);
  root->Release();
  return hr;
}

}  // namespace
}  // namespace detail

void registerX11Classes() {
  com::registerClass(kDirectX7Class, detail::createRoot);
}

}  // namespace dx7
