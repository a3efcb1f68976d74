#pragma once
// A second X client for tests: finds the program's windows, reads pixels
// back from the screen, sends exposures and keys, and waits for things with
// a deadline (never forever).

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace test {

struct Geometry {
  int x = 0, y = 0;  // root coordinates of the window's top-left (inside any border)
  int width = 0, height = 0;
  bool mapped = false;
};

// The screen's channel masks: what a colour looks like once shown.
struct Masks {
  unsigned long red, green, blue;
  std::uint32_t expand(unsigned long pixel) const;  // pixel -> 0x00RRGGBB
  // 0x00RRGGBB as a pixel value: each channel truncated to a narrower mask,
  // or widened to a mask of up to 16 bits with its top bits repeated below.
  unsigned long pixel(std::uint32_t rgb) const;
  std::uint32_t quantize(std::uint32_t rgb) const { return expand(pixel(rgb)); }  // as the screen shows it
  // 0x00RRGGBB as the pixel of the nearest colour, each channel the nearest
  // of its mask's levels (as an 8-bit TrueColor visual shows it).
  unsigned long nearest(std::uint32_t rgb) const;
};

// What a pixmap holds: its size and depth, and its pixels row by row as
// 0x00RRGGBB at the screen's depth or as 0 and 1 for a bitmap.
struct PixmapImage {
  int width = 0, height = 0, depth = 0;
  std::vector<std::uint32_t> pixels;
};

class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  Display* dpy() const { return dpy_; }
  bool ok() const { return dpy_ != nullptr; }

  // Top-level client windows (looking through window-manager frames) whose
  // WM_NAME or _NET_WM_NAME equals `title`, mapped or not.
  std::vector<Window> findByTitle(const std::string& title);
  // Waits until a window with that title exists and is viewable; with a
  // pid, only a window whose _NET_WM_PID names that process counts.
  Window waitForTitle(const std::string& title, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  Window waitForTitle(const std::string& title, pid_t pid,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The ancestor of `w` that is a child of the root: its window manager's
  // frame, or `w` itself when it has none; None when `w` is gone.
  Window topLevel(Window w);
  bool exists(Window w);
  // Waits until `w` is destroyed. A test waits so for the frame of a program
  // that ended before it starts the next on the same server: the server
  // gives the new program the same window ids, and a window manager still
  // letting go of the old window would act on the new one.
  bool waitGone(Window w, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Keeps the top-level window of `w` (nothing for None) for waitKeptGone;
  // returns `w`.
  Window keep(Window w);
  // Waits until each window kept is gone, forgets them all, and returns
  // those still there at their deadline: what a program that ended left.
  std::vector<Window> waitKeptGone();
  bool waitForFocus(Window w);
  // Sends _NET_WM_PING to `w` and waits for the answer: once it comes, its
  // owner has handled every event sent to it before.
  bool ping(Window w);
  // Sends WM_DELETE_WINDOW to `w`, as a window manager's close button does.
  void close(Window w);
  // Asks the window manager to iconify `w` (ICCCM's WM_CHANGE_STATE).
  void iconify(Window w);
  // Sends a format-32 client message of `type` about `w`, its data items
  // `data` (the rest 0): to `w` itself, or with `toWindowManager` to the
  // root, where ICCCM and EWMH have requests to the window manager go; then
  // syncs.
  void clientMessage(Window w, const char* type, std::initializer_list<long> data, bool toWindowManager = false);
  // Every top-level window with its frame, title, _NET_WM_PID and geometry,
  // one per line, for failure messages.
  std::string describeWindows();
  std::vector<Window> children(Window w);
  Geometry geometry(Window w);
  std::string property(Window w, const char* name);  // STRING/UTF8_STRING text
  std::vector<long> cardinals(Window w, const char* name);
  Window transientFor(Window w);

  Masks masks();
  // Screen pixels of a root-coordinate rectangle as 0x00RRGGBB (on a
  // colormapped screen, the colours of their cells).
  std::vector<std::uint32_t> grab(int x, int y, int width, int height);
  // The pixmap's contents; all empty when it does not exist.
  PixmapImage readPixmap(Pixmap p);
  // Asks the owner of `w` to redraw all of it (Expose events, nothing cleared).
  void expose(Window w);
  // Waits until `to` has the input focus, then presses and releases the
  // key through XTest; false, with no key sent, when the focus never came.
  bool key(Window to, unsigned long keysym);
  void click(int rootX, int rootY);

  // Polls `done` until it is true or the timeout passes.
  static bool waitUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  bool colormapped();  // the default visual's pixels are colormap cells
  std::vector<std::uint32_t> coloursOfCells(XImage* img);

  Display* dpy_;
  std::vector<Window> kept_;
};

// X resources held by the client that owns window `w` (XRes extension).
int xResources(Display* dpy, Window w);

}  // namespace test
