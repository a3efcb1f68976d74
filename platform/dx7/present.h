#pragma once
// Handing pixels to the X server: one image buffer, in MIT-SHM shared
// memory when the server provably sees it, else in client memory sent with
// PutImage. The root object owns one Presenter for its whole life, so
// the buffer is reused across blits and across devices (every repaint
// creates a new device) and is only grown, never allocated per blit. It
// also remembers what its pixels show (the picture by its pixels' key, and
// the rectangles), so a blit of the same picture again (every repaint reads
// it anew) does not stretch it again, and, where the pixels go through the
// socket, does not send them again either: the server keeps the last frame
// sent in a pixmap and copies it from there. And it remembers its last
// presentation to a window of the run time's, which the same blit again,
// with nothing read since that could change what the window shows (the
// second Blt of a repaint), does not repeat.
// Every request goes through XCB on the process's one connection. Internal
// to platform/dx7.

#include <sys/shm.h>
#include <sys/types.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/blit/blit.h"
#include "platform/com/status.h"
#include "platform/dx7/pixels.h"
#include "platform/x11/connection.h"

namespace dx7::detail {

using com::HRESULT;

// A shared segment as both sides know it.
struct ShmSegment {
  xcb_shm_seg_t seg = 0;  // the server's name for it
  int id = -1;            // the System V id; -1 for a memfd
  char* addr = nullptr;   // our mapping of it
  bool readOnly = true;   // the server only reads what we put
};

// The system and X calls that make the presenter's shared memory and its
// pixmap, in one table so that tests can make any of them fail, or lie,
// without root or a special server. The defaults are the real calls. The
// two attach calls wait for the server and return its X error code (0:
// attached).
struct PresentCalls {
  int (*shmget)(key_t key, std::size_t size, int flags);
  void* (*shmat)(int id, const void* addr, int flags);
  int (*shmdt)(const void* addr);
  int (*shmctl)(int id, int command, shmid_ds* buf);
  int (*memfdCreate)(const char* name, unsigned flags);
  int (*ftruncate)(int fd, off_t length);
  void* (*mmap)(void* addr, std::size_t length, int prot, int flags, int fd, off_t offset);
  int (*munmap)(void* addr, std::size_t length);
  // ShmAttach of a System V segment (sets info->shmseg).
  int (*attachSegment)(xcb_connection_t* c, ShmSegment* segment);
  // ShmAttachFd (MIT-SHM 1.2) of a descriptor, read-only, as `seg`. Takes
  // the descriptor: it is closed whatever happens.
  int (*attachFd)(xcb_connection_t* c, xcb_shm_seg_t seg, int fd);
  // Asks for pixmap `id` on `screenOf`'s screen, its error kept for
  // requestError rather than reported; returns the request's number.
  unsigned (*createPixmap)(xcb_connection_t* c, xcb_pixmap_t id, xcb_drawable_t screenOf, unsigned width,
                           unsigned height, unsigned depth);
  // The X error code of such a request (0: done), waiting for the server
  // only if it has not answered yet.
  int (*requestError)(xcb_connection_t* c, unsigned request);
};
PresentCalls& presentCalls();

// The name of our memfd buffers, as /proc/PID/maps shows them.
inline constexpr const char* kShmFdName = "brackenfell-present";

// Copies `rows` rows of `width` pixels of `bytesPerPixel` (little-endian,
// as blit's formats are) from `from` into `to` as the server takes them:
// rows `toStride` bytes apart, their padding zero, each pixel's bytes
// reversed when `swap` (a server whose images are most significant byte
// first).
void wireRows(const std::uint8_t* from, std::ptrdiff_t fromStride, std::uint8_t* to, std::size_t toStride,
              int width, int rows, int bytesPerPixel, bool swap);

class Presenter {
 public:
  // On one connection as Xlib and XCB see it, `dpy` (for the error
  // traps) and `c` (for every request): x11::display() and x11::xcb() in the
  // program. `root` is its screen's root window. `shm` says whether to try
  // MIT-SHM at all (the extension is there and the server's byte order is
  // ours). `screenBytes` bounds the buffer's growth: a blit never shows
  // more than the screen.
  Presenter(Display* dpy, xcb_connection_t* c, xcb_window_t root, int depth, const blit::PixelFormat& format,
            bool shm, std::size_t screenBytes);
  ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  // What the buffer's pixels were last made from, as the caller names it:
  // the source picture's pixels (by their key) and the blit's rectangles. A
  // blit that would make the same pixels again only presents them again,
  // whichever surface holds them.
  struct Content {
    PixelKey source;  // nothing known while not `known`
    blit::Rect srcRect, destRect, clip;
    bool operator==(const Content&) const = default;
  };

  // A buffer for a width × height image (rows 4-byte aligned), valid until
  // the next call; it still holds the last image when the buffer stays
  // where it was (see holds). Fails only when memory cannot be had.
  //
  // The first image at a size the shared segment cannot hold goes through
  // the socket, and the segment is made, or grown, for the next image:
  // filling a fresh segment costs a page fault a page on both sides, more
  // than sending the bytes once.
  HRESULT buffer(std::int32_t width, std::int32_t height, blit::View& out, std::string& reason);

  // Sends the image of the last buffer() to (x, y) of the drawable. Only
  // queues the requests: the caller's sync (under its error trap) is what
  // hands the pixels over and makes the buffer free again. Without shared
  // memory, an image of known content is put into the server's pixmap and
  // copied from there, so presenting it again sends no pixels.
  void put(xcb_drawable_t target, xcb_gcontext_t gc, int x, int y);

  // Releases the shared segment (both sides) and the pixmap now; used
  // before the connection goes.
  void release();
  // Lets go of our side only, for when the connection has gone (the server
  // dropped its side, and the pixmap, with it).
  void abandon();

  bool usingShm() const { return attached_; }
  // The screen's size changed: the buffer's new bound.
  void setScreenBytes(std::size_t bytes) { screenBytes_ = bytes; }

  // A presentation made: `content` put at (x, y) of `target`, a window of
  // the run time's whose record had counted `changes` events before it
  // (x11::changes). The same again, with no such event read since, would
  // send the server what it shows already.
  struct Shown {
    xcb_window_t target = XCB_NONE;
    Content content;
    int x = 0, y = 0;
    unsigned long changes = 0;
    bool operator==(const Shown&) const = default;
  };
  bool showing(const Shown& s) const { return shown_ && *shown_ == s; }
  void setShown(const std::optional<Shown>& s) { shown_ = s; }

  // True when the buffer of the last buffer() call holds `c`.
  bool holds(const Content& c) const { return c.source.known && content_ == c; }
  void setContent(const Content& c) { content_ = c; }

 private:
  char* sharedBuffer(std::size_t need);
  std::size_t grown(std::size_t have, std::size_t need) const;
  // PutImage requests of the image through the socket, as many as the
  // server's longest request needs.
  void send(xcb_drawable_t target, xcb_gcontext_t gc, int x, int y);
  void putShared(xcb_drawable_t target, xcb_gcontext_t gc, char* data, int width, int height, int x, int y);
  void putKept(xcb_drawable_t target, xcb_gcontext_t gc, int x, int y);
  bool putThroughNewPixmap(xcb_drawable_t target, xcb_gcontext_t gc, int x, int y);
  void freePixmap();
  void forgetPixmap();  // drops our record of the pixmap; frees nothing on the server
  bool attach(std::size_t bytes);
  bool attachByFd(std::size_t bytes);
  bool attachById(std::size_t bytes);
  bool serverSeesSegment();
  void detach();
  void unmapSegment();  // our side only

  Display* dpy_;  // for the error traps
  xcb_connection_t* c_;
  xcb_window_t root_;
  int depth_;
  blit::PixelFormat format_;
  bool tryShm_;
  bool tryFd_;  // whether to hand the server a memfd (MIT-SHM 1.2 on a local socket)
  std::size_t screenBytes_;
  // How the server takes an image through the socket: its rows' padding
  // (bits), its byte order, and the image bytes one request carries at most.
  int scanlinePad_ = 32;
  bool swap_ = false;
  std::size_t bandBytes_ = 0;
  std::vector<std::uint8_t> wire_;  // rows in the server's layout, where ours is not
  ShmSegment shm_;
  bool attached_ = false;
  bool byFd_ = false;  // the buffer is our mapping of a memfd, not a System V segment
  std::size_t shmBytes_ = 0;
  // The buffer when shared memory is not used, mapped as a picture is
  // (faulted in at once).
  PixelBuffer plain_;
  // The image of the last buffer().
  struct Image {
    int width = 0, height = 0;
    std::ptrdiff_t stride = 0;
    char* data = nullptr;
    bool shared = false;  // in the attached segment
  } image_;
  const char* lastData_ = nullptr;  // where the last buffer() was
  Content content_;
  // The shared segment's size the last image sent through the socket for
  // want of one needed; the next image up to it makes the segment.
  std::size_t shmWanted_ = 0;
  // The server's copy of the last image sent through the socket.
  bool tryPixmap_ = true;  // false once the server could not make one
  xcb_pixmap_t pixmap_ = 0;
  unsigned pixmapW_ = 0, pixmapH_ = 0;
  Content kept_;  // what the pixmap shows
  std::optional<Shown> shown_;  // the last presentation to a window of ours
};

}  // namespace dx7::detail
