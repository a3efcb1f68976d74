// The presentation buffer. With MIT-SHM there are two ways to share it.
//
// Where the server speaks MIT-SHM 1.2 over a local socket, the buffer is a
// memfd we map and hand to the server by descriptor (ShmAttachFd): there is
// no System V id the server could resolve to another segment, and nothing
// is left behind whenever the process dies.
//
// Otherwise it is a System V segment created IPC_PRIVATE and attached by
// us, marked for removal (IPC_RMID) at once, so it goes away with the last
// of its users even when the process is killed during the server's attach
// (Linux still lets the server attach a segment marked for removal). A
// server in another IPC namespace either refuses the id (BadAccess) or,
// worse, attaches a segment of its own namespace that has the same id:
// every attach is therefore proved by a random row written into the
// segment and read back through the server before it is trusted.
//
// A server that refuses both, a failing system call or a failed proof turns
// shared memory off for this presenter's life, and the buffer moves to
// client memory sent with XPutImage.
//
// Shared memory costs a page fault a page on both sides when a segment is
// new, more than sending the image once: the first image at a size the
// segment cannot hold goes through the socket (twice if presented twice),
// and the next image makes the segment, or a larger one.
//
// Without shared memory, an image goes into a pixmap of the server's, at
// the screen's depth and at least the image's size, and is copied from
// there into the target: presenting the same image again is a CopyArea,
// with no pixels sent. (Not so for the socket's images with shared memory:
// there the socket is local, and the server's making and filling a pixmap
// costs more than sending the image again.) The pixmap is made on the root
// window, so only the copy names the target, and its errors (a window
// destroyed: BadDrawable) are those of a put straight into it. It is asked
// for with the first image it is to hold, and the blit's own wait says
// whether it was made, so making it costs no round trip. A server that
// cannot make it (BadAlloc) turns it off for this presenter's life: images
// go straight into the target, as without one, and so does an image whose
// copy failed, for the caller to see the put's error.
//
// MIT-SHM is spoken through XCB, whose record of the extension the
// connection fetched when it opened: Xlib's MIT-SHM calls would set the
// extension up again in Xlib, and the Generic Event extension with it,
// three round trips at start-up.
//
// The XImage is a plain struct we fill ourselves, so a blit allocates
// nothing once the buffer is big enough. Waiting before reuse is the
// caller's XSync: after it the server has read the segment.

#include "platform/dx7/present.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/dx7/dx7.h"
#include "platform/x11/connection.h"

namespace dx7::detail {
namespace {

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // the value in Linux's uapi mman-common.h
#endif

unsigned createPixmap(Display* dpy, Pixmap id, Drawable screenOf, unsigned width, unsigned height, unsigned depth) {
  return xcb_create_pixmap_checked(XGetXCBConnection(dpy), std::uint8_t(depth), xcb_pixmap_t(id),
                                   xcb_drawable_t(screenOf), std::uint16_t(width), std::uint16_t(height))
      .sequence;
}

int requestError(Display* dpy, unsigned request) {
  xcb_generic_error_t* e = xcb_request_check(XGetXCBConnection(dpy), xcb_void_cookie_t{request});
  const int code = e ? e->error_code : 0;
  std::free(e);
  return code;
}

// The id comes from XCB, as the request does: Xlib's XAllocID hands out an
// id it fetched ahead only after some Xlib request, and asserts when two
// are asked for with none between them.
int attachSegment(Display* dpy, XShmSegmentInfo* info) {
  xcb_connection_t* c = XGetXCBConnection(dpy);
  info->shmseg = xcb_generate_id(c);
  return requestError(dpy, xcb_shm_attach_checked(c, xcb_shm_seg_t(info->shmseg), std::uint32_t(info->shmid),
                                                  std::uint8_t(info->readOnly ? 1 : 0))
                               .sequence);
}

int attachFd(Display* dpy, ShmSeg seg, int fd) {
  xcb_connection_t* c = XGetXCBConnection(dpy);
  return requestError(dpy, xcb_shm_attach_fd_checked(c, xcb_shm_seg_t(seg), fd, 1).sequence);
}

// Puts w × h of `image`, which lies in the attached segment `shm`, at (x, y)
// of `target`, asking for no completion event.
void putShared(Display* dpy, Drawable target, GC gc, const XImage& image, const XShmSegmentInfo& shm, int x, int y,
               unsigned w, unsigned h) {
  XFlushGC(dpy, gc);  // the GC's pending changes go first, as Xlib's own put sends them
  xcb_shm_put_image(XGetXCBConnection(dpy), xcb_drawable_t(target), xcb_gcontext_t(XGContextFromGC(gc)),
                    std::uint16_t(image.width), std::uint16_t(image.height), 0, 0, std::uint16_t(w),
                    std::uint16_t(h), std::int16_t(x), std::int16_t(y), std::uint8_t(image.depth),
                    XCB_IMAGE_FORMAT_Z_PIXMAP, 0, xcb_shm_seg_t(shm.shmseg),
                    std::uint32_t(image.data - shm.shmaddr));
}

// ShmAttachFd needs MIT-SHM 1.2, and a Unix socket to carry the descriptor.
bool offersFdPassing(Display* dpy) {
  xcb_connection_t* c = XGetXCBConnection(dpy);
  xcb_shm_query_version_reply_t* version = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
  const bool recent = version && (version->major_version > 1 ||
                                  (version->major_version == 1 && version->minor_version >= 2));
  std::free(version);
  if (!recent) return false;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  return getsockname(ConnectionNumber(dpy), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         address.ss_family == AF_UNIX;
}

}  // namespace

PresentCalls& presentCalls() {
  static PresentCalls calls{::shmget,    ::shmat, ::shmdt,   ::shmctl,      ::memfd_create,
                            ::ftruncate, ::mmap,  ::munmap, attachSegment, attachFd,
                            createPixmap, requestError};
  return calls;
}

Presenter::Presenter(Display* dpy, int depth, const blit::PixelFormat& format, bool shm, std::size_t screenBytes)
    : dpy_(dpy),
      depth_(depth),
      format_(format),
      tryShm_(shm),
      tryFd_(shm && offersFdPassing(dpy)),
      screenBytes_(screenBytes) {}

Presenter::~Presenter() { release(); }

void Presenter::release() {
  freePixmap();
  detach();
}

void Presenter::abandon() {
  forgetPixmap();
  unmapSegment();
}

void Presenter::detach() {
  if (attached_)
    requestError(dpy_, xcb_shm_detach_checked(XGetXCBConnection(dpy_), xcb_shm_seg_t(shm_.shmseg)).sequence);
  unmapSegment();
}

void Presenter::unmapSegment() {
  content_ = {};
  if (!attached_) return;
  if (byFd_) presentCalls().munmap(shm_.shmaddr, shmBytes_);
  else presentCalls().shmdt(shm_.shmaddr);
  shm_ = {};
  attached_ = false;
  byFd_ = false;
  shmBytes_ = 0;
}

// A shared buffer of `bytes` that the server reads: by descriptor while the
// server takes those, else by System V id.
bool Presenter::attach(std::size_t bytes) {
  if (tryFd_ && attachByFd(bytes)) return true;
  tryFd_ = false;
  return attachById(bytes);
}

bool Presenter::attachByFd(std::size_t bytes) {
  const PresentCalls& calls = presentCalls();
  const int fd = calls.memfdCreate(kShmFdName, MFD_CLOEXEC);
  if (fd < 0) return false;
  void* addr = MAP_FAILED;
  if (calls.ftruncate(fd, off_t(bytes)) == 0)
    addr = calls.mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (addr == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  // Fault the whole buffer in at once rather than a page per first touch
  // during the first stretch (Linux 5.14 and later; harmless elsewhere).
  ::madvise(addr, bytes, kPopulateWrite);
  const ShmSeg seg = xcb_generate_id(XGetXCBConnection(dpy_));
  if (calls.attachFd(dpy_, seg, fd) != 0) {
    calls.munmap(addr, bytes);
    return false;
  }
  shm_ = {};
  shm_.shmseg = seg;
  shm_.shmid = -1;
  shm_.shmaddr = static_cast<char*>(addr);
  shm_.readOnly = True;  // the server only reads what we put
  attached_ = true;
  byFd_ = true;
  shmBytes_ = bytes;
  return true;
}

bool Presenter::attachById(std::size_t bytes) {
  const PresentCalls& calls = presentCalls();
  const int id = calls.shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* addr = calls.shmat(id, nullptr, 0);
  // From here the segment lives only as long as someone has it attached.
  calls.shmctl(id, IPC_RMID, nullptr);
  if (reinterpret_cast<std::intptr_t>(addr) == -1) return false;
  ::madvise(addr, bytes, kPopulateWrite);
  shm_ = {};
  shm_.shmid = id;
  shm_.shmaddr = static_cast<char*>(addr);
  shm_.readOnly = True;
  if (calls.attachSegment(dpy_, &shm_) != 0) {
    calls.shmdt(addr);
    shm_ = {};
    return false;
  }
  attached_ = true;
  byFd_ = false;
  shmBytes_ = bytes;
  if (serverSeesSegment()) return true;
  detach();  // the server holds some other memory under our id: both sides let go
  return false;
}

// Whether the server's side of the attached segment is our memory: 16
// random bytes of pixels written into it, put from it into a scratch pixmap
// and read back over the socket. Bits outside the colour masks are not
// compared (a depth-24 server need not keep the pad byte).
bool Presenter::serverSeesSegment() {
  const int bpp = format_.bytesPerPixel, count = 16 / bpp;
  std::uint8_t cookie[16];
  if (getrandom(cookie, sizeof cookie, 0) != ssize_t(sizeof cookie)) return false;
  std::memcpy(shm_.shmaddr, cookie, sizeof cookie);
  XImage image;
  initImage(image, shm_.shmaddr, count, 1, int(sizeof cookie));
  x11::ErrorTrap trap(dpy_);
  Pixmap pixmap = XCreatePixmap(dpy_, DefaultRootWindow(dpy_), unsigned(count), 1, unsigned(depth_));
  GC gc = XCreateGC(dpy_, pixmap, 0, nullptr);
  putShared(dpy_, pixmap, gc, image, shm_, 0, 0, unsigned(count), 1);
  XImage* back = XGetImage(dpy_, pixmap, 0, 0, unsigned(count), 1, AllPlanes, ZPixmap);
  XFreeGC(dpy_, gc);
  XFreePixmap(dpy_, pixmap);
  bool same = back != nullptr && trap.sync() == 0;
  const unsigned long mask = format_.redMask | format_.greenMask | format_.blueMask;
  for (int x = 0; same && x < count; ++x) {
    unsigned long sent = 0;
    for (int b = bpp - 1; b >= 0; --b) sent = (sent << 8) | cookie[x * bpp + b];
    same = ((XGetPixel(back, x, 0) ^ sent) & mask) == 0;
  }
  if (back) XDestroyImage(back);
  return same;
}

void Presenter::initImage(XImage& image, char* data, int width, int height, int stride) const {
  image = {};
  image.width = width;
  image.height = height;
  image.format = ZPixmap;
  image.data = data;
  image.byte_order = LSBFirst;  // blit's formats are little-endian
  image.bitmap_unit = 32;
  image.bitmap_bit_order = LSBFirst;
  image.bitmap_pad = 32;
  image.depth = depth_;
  image.bytes_per_line = stride;
  image.bits_per_pixel = format_.bytesPerPixel * 8;
  image.red_mask = format_.redMask;
  image.green_mask = format_.greenMask;
  image.blue_mask = format_.blueMask;
  XInitImage(&image);
}

// The shared segment for an image of `need` bytes, or nullptr when the
// image is to go through the socket: when there is no segment of that size
// yet, the first image at the size makes the segment wanted and the next
// one makes it, unless it is the same image, which stays in client memory.
char* Presenter::sharedBuffer(std::size_t need, const Content& content) {
  if (attached_ && shmBytes_ >= need) return shm_.shmaddr;
  if (need > shmWanted_ || holds(content)) {
    shmWanted_ = std::max(shmWanted_, need);
    return nullptr;
  }
  const std::size_t bytes = std::max(grown(shmBytes_, need), shmWanted_);
  detach();
  shmWanted_ = 0;
  // The socket's images are done with: let their memory go before the
  // segment is made, so the two are never held at once.
  plain_.reset();
  if (!attach(bytes)) {
    tryShm_ = false;
    return nullptr;
  }
  return shm_.shmaddr;
}

// Grown by half again at least, so a window widened bit by bit does not
// regrow on every blit; never beyond what the screen can show.
std::size_t Presenter::grown(std::size_t have, std::size_t need) const {
  return std::max(need, std::min(have + have / 2, screenBytes_));
}

HRESULT Presenter::buffer(std::int32_t width, std::int32_t height, blit::View& out, std::string& reason,
                          const Content& content) {
  const int bpp = format_.bytesPerPixel;
  const std::ptrdiff_t stride = (std::ptrdiff_t(width) * bpp + 3) & ~std::ptrdiff_t(3);
  const std::size_t need = std::size_t(stride) * std::size_t(height);
  char* data = tryShm_ ? sharedBuffer(need, content) : nullptr;
  if (!data) {
    if (plain_.size() * 4 < need) {
      // The old contents are not kept: every image is written whole.
      const std::size_t bytes = grown(plain_.size() * 4, need);
      plain_.reset();
      plain_ = PixelBuffer::fresh((bytes + 3) / 4);
      if (plain_.empty()) {
        reason = "no memory for a " + std::to_string(width) + "x" + std::to_string(height) + " image";
        return DDERR_OUTOFMEMORY;
      }
    }
    data = reinterpret_cast<char*>(plain_.data());
  }

  if (data != lastData_) content_ = {};
  lastData_ = data;
  initImage(image_, data, width, height, static_cast<int>(stride));
  image_.obdata = attached_ && data == shm_.shmaddr ? reinterpret_cast<char*>(&shm_) : nullptr;
  out = {reinterpret_cast<std::uint8_t*>(data), width, height, stride};
  return S_OK;
}

void Presenter::freePixmap() {
  if (pixmap_) XFreePixmap(dpy_, pixmap_);
  forgetPixmap();
}

void Presenter::forgetPixmap() {
  pixmap_ = 0;
  pixmapW_ = pixmapH_ = 0;
  kept_ = {};
}

void Presenter::put(Drawable target, GC gc, int x, int y) {
  const auto w = static_cast<unsigned>(image_.width), h = static_cast<unsigned>(image_.height);
  if (image_.obdata) {
    putShared(dpy_, target, gc, image_, shm_, x, y, w, h);
  } else if (tryShm_ || !tryPixmap_ || content_.source == 0) {
    XPutImage(dpy_, target, gc, &image_, 0, 0, x, y, w, h);
  } else if (pixmap_ && pixmapW_ >= w && pixmapH_ >= h) {
    putKept(target, gc, x, y);
  } else if (!putThroughNewPixmap(target, gc, x, y)) {
    // No pixmap, or the target refused the copy: straight in, so that the
    // caller's sync sees what a put sees.
    XPutImage(dpy_, target, gc, &image_, 0, 0, x, y, w, h);
  }
}

// Puts the image into the pixmap unless it shows it already, and copies it
// from there to (x, y) of the target.
void Presenter::putKept(Drawable target, GC gc, int x, int y) {
  const auto w = static_cast<unsigned>(image_.width), h = static_cast<unsigned>(image_.height);
  if (kept_ != content_) XPutImage(dpy_, pixmap_, gc, &image_, 0, 0, 0, 0, w, h);
  kept_ = content_;
  XCopyArea(dpy_, pixmap_, target, gc, 0, 0, w, h, x, y);
}

// Makes a pixmap at least the image's size in place of the old one, puts
// the image into it and copies it to (x, y) of the target, then waits for
// the server under a trap of its own: true when the pixmap was made and
// neither the put nor the copy drew an error. That wait is the one round
// trip a blit has anyway: when it went well the caller's sync finds nothing
// outstanding and skips its own. When it did not, the errors stay in this
// trap and the caller puts the image straight in, which its sync then waits
// for: one round trip more.
bool Presenter::putThroughNewPixmap(Drawable target, GC gc, int x, int y) {
  const unsigned width = std::max(unsigned(image_.width), pixmapW_);
  const unsigned height = std::max(unsigned(image_.height), pixmapH_);
  freePixmap();
  const PresentCalls& calls = presentCalls();
  // From XCB, as the request is: see attachByFd.
  const Pixmap made = xcb_generate_id(XGetXCBConnection(dpy_));
  x11::ErrorTrap trap(dpy_);
  const unsigned request = calls.createPixmap(dpy_, made, DefaultRootWindow(dpy_), width, height, unsigned(depth_));
  pixmap_ = made;
  pixmapW_ = width;
  pixmapH_ = height;
  putKept(target, gc, x, y);
  const bool copied = trap.sync() == 0;
  if (calls.requestError(dpy_, request) == 0) return copied;
  tryPixmap_ = false;  // the server could not make it (BadAlloc)
  forgetPixmap();
  return false;
}

}  // namespace dx7::detail
