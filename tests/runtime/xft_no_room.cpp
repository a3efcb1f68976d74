// A stand-in for libXft, for the message box's tests: the box opens
// "libXft.so.2" with dlopen, so a program run with this library's folder on
// LD_LIBRARY_PATH gets it instead. It hands every call the box makes to the
// real library, except the colours: it finds room for none, as on a
// colormapped screen whose every cell is taken, and writes one line on
// stderr for every colour it is asked to free, since it allocated none.

#include <X11/Xft/Xft.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void* real() {
  static void* lib = [] {
    void* l = dlopen(BF_REAL_XFT, RTLD_NOW | RTLD_LOCAL);
    if (!l) {
      std::fprintf(stderr, "xft_no_room: %s\n", dlerror());
      std::abort();
    }
    return l;
  }();
  return lib;
}

// The real library's function of that name and type.
template <class F>
F* forward(const char* name) {
  void* p = dlsym(real(), name);
  if (!p) std::abort();
  F* f;
  std::memcpy(&f, &p, sizeof f);
  return f;
}

}  // namespace

extern "C" {

// XftFontOpen takes its pattern as variable arguments, which cannot be
// passed on: the pattern is built here and opened as the real one would.
XftFont* XftFontOpen(Display* dpy, int screen, ...) {
  va_list va;
  va_start(va, screen);
  FcPattern* pattern = FcPatternVaBuild(nullptr, va);
  va_end(va);
  if (!pattern) return nullptr;
  FcResult result;
  FcPattern* match = forward<decltype(XftFontMatch)>("XftFontMatch")(dpy, screen, pattern, &result);
  FcPatternDestroy(pattern);
  return match ? forward<decltype(XftFontOpenPattern)>("XftFontOpenPattern")(dpy, match) : nullptr;
}

XftFont* XftFontOpenName(Display* dpy, int screen, const char* name) {
  return forward<decltype(XftFontOpenName)>("XftFontOpenName")(dpy, screen, name);
}

void XftFontClose(Display* dpy, XftFont* font) { forward<decltype(XftFontClose)>("XftFontClose")(dpy, font); }

void XftTextExtents32(Display* dpy, XftFont* font, const FcChar32* text, int length, XGlyphInfo* extents) {
  forward<decltype(XftTextExtents32)>("XftTextExtents32")(dpy, font, text, length, extents);
}

XftDraw* XftDrawCreate(Display* dpy, Drawable drawable, Visual* visual, Colormap colormap) {
  return forward<decltype(XftDrawCreate)>("XftDrawCreate")(dpy, drawable, visual, colormap);
}

void XftDrawDestroy(XftDraw* draw) { forward<decltype(XftDrawDestroy)>("XftDrawDestroy")(draw); }

void XftDrawString32(XftDraw* draw, const XftColor* colour, XftFont* font, int x, int y, const FcChar32* text,
                     int length) {
  forward<decltype(XftDrawString32)>("XftDrawString32")(draw, colour, font, x, y, text, length);
}

Bool XftColorAllocValue(Display*, Visual*, Colormap, const XRenderColor*, XftColor*) { return False; }

void XftColorFree(Display*, Visual*, Colormap, XftColor* colour) {
  std::fprintf(stderr, "xft_no_room: XftColorFree of pixel %lu, which it never allocated\n", colour->pixel);
}

}  // extern "C"
