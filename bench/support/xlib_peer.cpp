// The smallest peer for the first-frame comparison: what this program
// puts on the screen, written straight on Xlib. It maps a 312×213 window
// with a child window over all of it, keeps the child the size the window
// is given, and on every exposure of the child reads background.bmp from
// its own directory, decodes it, stretches it over the child and puts it
// there with one XPutImage. No toolkit, no extension, no round trip of its
// own.
//
//   xlib_peer   (the picture is beside the binary)

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/blit/blit.h"
#include "bench/support/file_bytes.h"
#include "platform/bmp/bmp.h"

namespace {

// The picture stretched over w × h, put into `window`.
void paint(Display* dpy, Window window, GC gc, const std::string& path, int w, int h) {
  const bmp::Result picture = bmp::decode(bench::fileBytes(path));
  if (!picture || w <= 0 || h <= 0) return;
  const bmp::Image& im = picture.image;
  std::vector<std::uint32_t> pixels(std::size_t(w) * std::size_t(h));
  const blit::ConstView src{reinterpret_cast<const std::uint8_t*>(im.pixels.data()), im.width, im.height,
                            std::ptrdiff_t(im.width) * 4};
  const blit::View dst{reinterpret_cast<std::uint8_t*>(pixels.data()), w, h, std::ptrdiff_t(w) * 4};
  const blit::Rect all{0, 0, w, h};
  blit::stretch(src, {0, 0, im.width, im.height}, dst, all, all, 4);
  const int screen = DefaultScreen(dpy);
  XImage* image = XCreateImage(dpy, DefaultVisual(dpy, screen), unsigned(DefaultDepth(dpy, screen)), ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), unsigned(w), unsigned(h), 32, w * 4);
  if (!image) return;
  XPutImage(dpy, window, gc, image, 0, 0, 0, 0, unsigned(w), unsigned(h));
  image->data = nullptr;  // the vector owns the pixels
  XDestroyImage(image);
  XFlush(dpy);
}

}  // namespace

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) {
    std::fprintf(stderr, "xlib_peer: cannot open the display\n");
    return 1;
  }
  const std::string path = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "background.bmp";
  int w = 312, h = 213;
  const Window root = DefaultRootWindow(dpy);
  Window top = XCreateSimpleWindow(dpy, root, 0, 0, unsigned(w), unsigned(h), 0, 0, 0);
  XSelectInput(dpy, top, StructureNotifyMask);
  XSetWindowAttributes a{};
  a.background_pixmap = None;  // the server paints nothing of its own into the child
  a.event_mask = ExposureMask;
  Window child = XCreateWindow(dpy, top, 0, 0, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixmap | CWEventMask, &a);
  XStoreName(dpy, top, "xlib_peer");
  XMapWindow(dpy, child);
  XMapWindow(dpy, top);
  GC gc = XCreateGC(dpy, child, 0, nullptr);
  for (;;) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == ConfigureNotify && e.xconfigure.window == top &&
        (e.xconfigure.width != w || e.xconfigure.height != h)) {
      w = e.xconfigure.width;
      h = e.xconfigure.height;
      XResizeWindow(dpy, child, unsigned(w), unsigned(h));
    } else if (e.type == Expose && e.xexpose.window == child && e.xexpose.count == 0) {
      paint(dpy, child, gc, path, w, h);
    } else if (e.type == DestroyNotify && e.xdestroywindow.window == top) {
      break;
    }
  }
  XCloseDisplay(dpy);
  return 0;
}
