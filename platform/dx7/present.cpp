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
// client memory sent with PutImage.
//
// Shared memory costs a page fault a page on both sides when a segment is
// new, more than sending the image once: the first image at a size the
// segment cannot hold goes through the socket, and the next image at the
// size (the same picture on the next repaint, or another) makes the
// segment, or a larger one.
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
// Every request goes through XCB, MIT-SHM's too, whose record of the
// extension the connection fetched when it opened: Xlib's MIT-SHM calls
// would set the extension up again in Xlib, and the Generic Event extension
// with it, three round trips at start-up.
//
// Through the socket an image goes as PutImage requests of whole rows, each
// within the longest request the server takes (BIG-REQUESTS' limit, which
// the connection learnt when it opened) and within 256 KiB, so the server
// draws one band while the next arrives, and in the server's layout: rows
// padded as it pads them, pixels in its byte order; where ours differs, a
// band at a time is copied into that layout first. Waiting before reuse is
// the caller's sync: after it the server has read the segment.

#include "platform/dx7/present.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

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

unsigned createPixmap(xcb_connection_t* c, xcb_pixmap_t id, xcb_drawable_t screenOf, unsigned width,
                      unsigned height, unsigned depth) {
  return xcb_create_pixmap_checked(c, std::uint8_t(depth), id, screenOf, std::uint16_t(width),
                                   std::uint16_t(height))
      .sequence;
}

int requestError(xcb_connection_t* c, unsigned request) {
  xcb_generic_error_t* e = xcb_request_check(c, xcb_void_cookie_t{request});
  const int code = e ? e->error_code : 0;
  std::free(e);
  return code;
}

int attachSegment(xcb_connection_t* c, ShmSegment* segment) {
  segment->seg = xcb_generate_id(c);
  return requestError(
      c, xcb_shm_attach_checked(c, segment->seg, std::uint32_t(segment->id), std::uint8_t(segment->readOnly ? 1 : 0))
             .sequence);
}

int attachFd(xcb_connection_t* c, xcb_shm_seg_t seg, int fd) {
  return requestError(c, xcb_shm_attach_fd_checked(c, seg, fd, 1).sequence);
}

// ShmAttachFd needs MIT-SHM 1.2, and a Unix socket to carry the descriptor.
bool offersFdPassing(xcb_connection_t* c) {
  xcb_shm_query_version_reply_t* version = xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr);
  const bool recent = version && (version->major_version > 1 ||
                                  (version->major_version == 1 && version->minor_version >= 2));
  std::free(version);
  if (!recent) return false;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  return getsockname(xcb_get_file_descriptor(c), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
         address.ss_family == AF_UNIX;
}

// The padding of the server's image rows at `depth`, in bits (32 where the
// connection's set-up names no format of that depth).
int scanlinePad(xcb_connection_t* c, int depth) {
  for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data->scanline_pad;
  return 32;
}

// The bytes of image data one PutImage carries: at most what the longest
// request the connection takes holds (XCB learnt it when the connection
// opened, with no round trip of its own: BIG-REQUESTS' limit where the
// server has the extension, else the set-up's), less the request's fixed
// part and BIG-REQUESTS' length field; and at most 256 KiB a request, as
// Xlib sends. The server reads a request whole before it draws any of it,
// so one long request makes the server wait for all of the image and then
// draw it, where bands let it draw one while the next arrives: a 1280×720
// frame at depth 24 in one request took 3.2 to 3.8 ms a repaint against
// 1.8 to 2.0 ms in such bands (dx7_bench, Repaint without MIT-SHM).
std::size_t maxPutBytes(xcb_connection_t* c) {
  constexpr std::size_t kHeader = sizeof(xcb_put_image_request_t) + 4, kBand = std::size_t(256) * 1024;
  std::size_t words = xcb_get_maximum_request_length(c);
  if (words == 0) words = xcb_get_setup(c)->maximum_request_length;  // a connection that has failed
  return std::min(std::max(words * 4, kHeader + 4), kBand) - kHeader;
}

}  // namespace

void wireRows(const std::uint8_t* from, std::ptrdiff_t fromStride, std::uint8_t* to, std::size_t toStride, int width,
              int rows, int bytesPerPixel, bool swap) {
  const std::size_t used = std::size_t(width) * std::size_t(bytesPerPixel);
  for (int y = 0; y < rows; ++y, from += fromStride, to += toStride) {
    if (!swap) {
      std::memcpy(to, from, used);
    } else {
      for (std::size_t x = 0; x < used; x += std::size_t(bytesPerPixel))
        for (int b = 0; b < bytesPerPixel; ++b) to[x + std::size_t(b)] = from[x + std::size_t(bytesPerPixel - 1 - b)];
    }
    std::memset(to + used, 0, toStride - used);
  }
}

PresentCalls& presentCalls() {
  static PresentCalls calls{::shmget,    ::shmat, ::shmdt,   ::shmctl,      ::memfd_create,
                            ::ftruncate, ::mmap,  ::munmap, attachSegment, attachFd,
                            createPixmap, requestError};
  return calls;
}

Presenter::Presenter(Display* dpy, xcb_connection_t* c, xcb_window_t root, int depth,
                     const blit::PixelFormat& format, bool shm, std::size_t screenBytes)
    : dpy_(dpy),
      c_(c),
      root_(root),
      depth_(depth),
      format_(format),
      tryShm_(shm),
      tryFd_(shm && offersFdPassing(c_)),
      screenBytes_(screenBytes),
      scanlinePad_(scanlinePad(c_, depth)),
      swap_(xcb_get_setup(c_)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST),
      bandBytes_(maxPutBytes(c_)) {}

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
    requestError(c_, xcb_shm_detach_checked(c_, shm_.seg).sequence);
  unmapSegment();
}

void Presenter::unmapSegment() {
  content_ = {};
  if (!attached_) return;
  if (byFd_) presentCalls().munmap(shm_.addr, shmBytes_);
  else presentCalls().shmdt(shm_.addr);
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
  const xcb_shm_seg_t seg = xcb_generate_id(c_);
  if (calls.attachFd(c_, seg, fd) != 0) {
    calls.munmap(addr, bytes);
    return false;
  }
  shm_ = {};
  shm_.seg = seg;
  shm_.addr = static_cast<char*>(addr);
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
  shm_.id = id;
  shm_.addr = static_cast<char*>(addr);
  if (calls.attachSegment(c_, &shm_) != 0) {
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
  std::memcpy(shm_.addr, cookie, sizeof cookie);
  x11::ErrorTrap trap(dpy_);
  const xcb_pixmap_t pixmap = xcb_generate_id(c_);
  xcb_create_pixmap(c_, std::uint8_t(depth_), pixmap, root_, std::uint16_t(count), 1);
  const xcb_gcontext_t gc = xcb_generate_id(c_);
  xcb_create_gc(c_, gc, pixmap, 0, nullptr);
  putShared(pixmap, gc, shm_.addr, count, 1, 0, 0);
  const xcb_get_image_cookie_t asked =
      xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, std::uint16_t(count), 1, ~0u);
  xcb_free_gc(c_, gc);
  xcb_free_pixmap(c_, pixmap);
  xcb_generic_error_t* error = nullptr;
  xcb_get_image_reply_t* back = xcb_get_image_reply(c_, asked, &error);
  std::free(error);
  // The server's row, in its byte order, which is ours where there is
  // shared memory.
  bool same = back != nullptr && xcb_get_image_data_length(back) >= count * bpp && trap.sync() == 0;
  const std::uint32_t mask = format_.redMask | format_.greenMask | format_.blueMask;
  const std::uint8_t* row = back ? xcb_get_image_data(back) : nullptr;
  for (int x = 0; same && x < count; ++x) {
    std::uint32_t sent = 0, got = 0;
    for (int b = bpp - 1; b >= 0; --b) {
      sent = (sent << 8) | cookie[x * bpp + b];
      got = (got << 8) | row[x * bpp + b];
    }
    same = ((got ^ sent) & mask) == 0;
  }
  std::free(back);
  return same;
}

// The shared segment for an image of `need` bytes, or nullptr when the
// image is to go through the socket: when there is no segment of that size
// yet, the first image at the size makes the segment wanted and the next
// one makes it (a repaint of the same picture is one: its presentation
// again to the same place within a repaint sends nothing, see Shown).
char* Presenter::sharedBuffer(std::size_t need) {
  if (attached_ && shmBytes_ >= need) return shm_.addr;
  if (need > shmWanted_) {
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
  return shm_.addr;
}

// Grown by half again at least, so a window widened bit by bit does not
// regrow on every blit; never beyond what the screen can show.
std::size_t Presenter::grown(std::size_t have, std::size_t need) const {
  return std::max(need, std::min(have + have / 2, screenBytes_));
}

HRESULT Presenter::buffer(std::int32_t width, std::int32_t height, blit::View& out, std::string& reason) {
  const int bpp = format_.bytesPerPixel;
  const std::ptrdiff_t stride = (std::ptrdiff_t(width) * bpp + 3) & ~std::ptrdiff_t(3);
  const std::size_t need = std::size_t(stride) * std::size_t(height);
  char* data = tryShm_ ? sharedBuffer(need) : nullptr;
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
  image_ = {width, height, stride, data, attached_ && data == shm_.addr};
  out = {reinterpret_cast<std::uint8_t*>(data), width, height, stride};
  return S_OK;
}

void Presenter::freePixmap() {
  if (pixmap_) xcb_free_pixmap(c_, pixmap_);
  forgetPixmap();
}

void Presenter::forgetPixmap() {
  pixmap_ = 0;
  pixmapW_ = pixmapH_ = 0;
  kept_ = {};
}

void Presenter::put(xcb_drawable_t target, xcb_gcontext_t gc, int x, int y) {
  const auto w = static_cast<unsigned>(image_.width), h = static_cast<unsigned>(image_.height);
  if (image_.shared) {
    putShared(target, gc, image_.data, image_.width, image_.height, x, y);
  } else if (tryShm_ || !tryPixmap_ || !content_.source.known) {
    send(target, gc, x, y);
  } else if (pixmap_ && pixmapW_ >= w && pixmapH_ >= h) {
    putKept(target, gc, x, y);
  } else if (!putThroughNewPixmap(target, gc, x, y)) {
    // No pixmap, or the target refused the copy: straight in, so that the
    // caller's sync sees what a put sees.
    send(target, gc, x, y);
  }
}

// Puts the width × height image at `data`, which lies in the attached
// segment, at (x, y) of `target`, asking for no completion event.
void Presenter::putShared(xcb_drawable_t target, xcb_gcontext_t gc, char* data, int width, int height, int x,
                          int y) {
  xcb_shm_put_image(c_, target, gc, std::uint16_t(width), std::uint16_t(height), 0, 0, std::uint16_t(width),
                    std::uint16_t(height), std::int16_t(x), std::int16_t(y), std::uint8_t(depth_),
                    XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shm_.seg, std::uint32_t(data - shm_.addr));
}

// XCB sends a request's data before the call returns, or copies it into
// its buffer: the band's memory may be written again at once. A row fits
// in any request, as a screen is at most 32767 pixels wide.
void Presenter::send(xcb_drawable_t target, xcb_gcontext_t gc, int x, int y) {
  const int bpp = format_.bytesPerPixel;
  const std::size_t rowBits = std::size_t(image_.width) * std::size_t(bpp) * 8;
  const std::size_t pad = std::size_t(scanlinePad_);
  const std::size_t wireStride = (rowBits + pad - 1) / pad * pad / 8;
  const bool asIs = !swap_ && wireStride == std::size_t(image_.stride);
  const int band = int(std::clamp<std::size_t>(bandBytes_ / std::max<std::size_t>(wireStride, 1), 1,
                                               std::size_t(image_.height)));
  for (int top = 0; top < image_.height; top += band) {
    const int rows = std::min(band, image_.height - top);
    const auto* from = reinterpret_cast<const std::uint8_t*>(image_.data) + std::ptrdiff_t(top) * image_.stride;
    const std::size_t bytes = wireStride * std::size_t(rows);
    if (!asIs) {
      wire_.resize(bytes);
      wireRows(from, image_.stride, wire_.data(), wireStride, image_.width, rows, bpp, swap_);
      from = wire_.data();
    }
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, target, gc, std::uint16_t(image_.width), std::uint16_t(rows),
                  std::int16_t(x), std::int16_t(y + top), 0, std::uint8_t(depth_), std::uint32_t(bytes), from);
  }
}

// Puts the image into the pixmap unless it shows it already, and copies it
// from there to (x, y) of the target.
void Presenter::putKept(xcb_drawable_t target, xcb_gcontext_t gc, int x, int y) {
  if (kept_ != content_) send(pixmap_, gc, 0, 0);
  kept_ = content_;
  xcb_copy_area(c_, pixmap_, target, gc, 0, 0, std::int16_t(x), std::int16_t(y), std::uint16_t(image_.width),
                std::uint16_t(image_.height));
}

// Makes a pixmap at least the image's size in place of the old one, puts
// the image into it and copies it to (x, y) of the target, then waits for
// the server under a trap of its own: true when the pixmap was made and
// neither the put nor the copy drew an error. That wait is the one round
// trip a blit has anyway: when it went well the caller's sync finds nothing
// outstanding and skips its own. When it did not, the errors stay in this
// trap and the caller puts the image straight in, which its sync then waits
// for: one round trip more.
bool Presenter::putThroughNewPixmap(xcb_drawable_t target, xcb_gcontext_t gc, int x, int y) {
  const unsigned width = std::max(unsigned(image_.width), pixmapW_);
  const unsigned height = std::max(unsigned(image_.height), pixmapH_);
  freePixmap();
  const PresentCalls& calls = presentCalls();
  const xcb_pixmap_t made = xcb_generate_id(c_);
  x11::ErrorTrap trap(dpy_);
  const unsigned request = calls.createPixmap(c_, made, root_, width, height, unsigned(depth_));
  pixmap_ = made;
  pixmapW_ = width;
  pixmapH_ = height;
  putKept(target, gc, x, y);
  const bool copied = trap.sync() == 0;
  if (calls.requestError(c_, request) == 0) return copied;
  tryPixmap_ = false;  // the server could not make it (BadAlloc)
  forgetPixmap();
  return false;
}

}  // namespace dx7::detail
