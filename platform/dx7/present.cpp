// The presentation buffer. With MIT-SHM: a segment created IPC_PRIVATE and
// attached by us, then by the server under an error trap; it is marked for
// removal (IPC_RMID) as soon as both sides hold it, so it goes away with the
// last of them, even when the process is killed. A server that refuses it
// (BadAccess: another IPC namespace, a remote display) or a failing
// shmget/shmat turns shared memory off for this presenter's life, and the
// buffer moves to client memory sent with XPutImage.
//
// The XImage is a plain struct we fill ourselves, so a blit allocates
// nothing once the buffer is big enough. Waiting before reuse is the
// caller's XSync: after it the server has read the segment.

#include "platform/dx7/present.h"

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <new>

#include "platform/dx7/dx7.h"
#include "platform/x11/connection.h"

namespace dx7::detail {
namespace {

#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;  // the value in Linux's uapi mman-common.h
#endif

}  // namespace

Presenter::Presenter(Display* dpy, int depth, const blit::PixelFormat& format, bool shm, std::size_t screenBytes)
    : dpy_(dpy), depth_(depth), format_(format), tryShm_(shm), screenBytes_(screenBytes) {}

Presenter::~Presenter() { release(); }

void Presenter::release() { detach(); }

void Presenter::abandon() {
  content_ = {};
  if (!attached_) return;
  shmdt(shm_.shmaddr);
  shm_ = {};
  attached_ = false;
  shmBytes_ = 0;
}

// Creates a segment of `bytes` and has the server attach it.
bool Presenter::attach(std::size_t bytes) {
  int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  // Fault the whole segment in at once rather than a page per first touch
  // during the first stretch (Linux 5.14 and later; harmless elsewhere).
  ::madvise(addr, bytes, kPopulateWrite);
  shm_.shmid = id;
  shm_.shmaddr = static_cast<char*>(addr);
  shm_.readOnly = True;  // the server only reads what we put
  int code;
  {
    x11::ErrorTrap trap(dpy_);
    XShmAttach(dpy_, &shm_);
    code = trap.sync();
  }
  // Both sides hold it now (or the server refused it): the name is no
  // longer needed, and the segment goes with its last user.
  shmctl(id, IPC_RMID, nullptr);
  if (code != 0) {
    shmdt(addr);
    shm_ = {};
    return false;
  }
  attached_ = true;
  shmBytes_ = bytes;
  return true;
}

void Presenter::detach() {
  content_ = {};
  if (!attached_) return;
  {
    x11::ErrorTrap trap(dpy_);
    XShmDetach(dpy_, &shm_);
    trap.sync();
  }
  shmdt(shm_.shmaddr);
  shm_ = {};
  attached_ = false;
  shmBytes_ = 0;
}

HRESULT Presenter::buffer(std::int32_t width, std::int32_t height, blit::View& out, std::string& reason) {
  const int bpp = format_.bytesPerPixel;
  const std::ptrdiff_t stride = (std::ptrdiff_t(width) * bpp + 3) & ~std::ptrdiff_t(3);
  const std::size_t need = std::size_t(stride) * std::size_t(height);
  // Grow by half again at least, so a window widened bit by bit does not
  // regrow on every blit; never beyond what the screen can show.
  auto grown = [&](std::size_t have) { return std::max(need, std::min(have + have / 2, screenBytes_)); };
  char* data = nullptr;
  if (tryShm_) {
    if (attached_ && shmBytes_ >= need) {
      data = shm_.shmaddr;
    } else {
      std::size_t bytes = grown(shmBytes_);
      detach();
      if (attach(bytes)) data = shm_.shmaddr;
      else tryShm_ = false;
    }
  }
  if (!data) {
    try {
      if (plain_.size() < need) plain_.resize(grown(plain_.size()));
    } catch (const std::bad_alloc&) {
      reason = "no memory for a " + std::to_string(width) + "x" + std::to_string(height) + " image";
      return DDERR_OUTOFMEMORY;
    }
    data = reinterpret_cast<char*>(plain_.data());
  }

  if (data != lastData_) content_ = {};
  lastData_ = data;
  image_ = {};
  image_.width = width;
  image_.height = height;
  image_.format = ZPixmap;
  image_.data = data;
  image_.byte_order = LSBFirst;  // blit's formats are little-endian
  image_.bitmap_unit = 32;
  image_.bitmap_bit_order = LSBFirst;
  image_.bitmap_pad = 32;
  image_.depth = depth_;
  image_.bytes_per_line = static_cast<int>(stride);
  image_.bits_per_pixel = bpp * 8;
  image_.red_mask = format_.redMask;
  image_.green_mask = format_.greenMask;
  image_.blue_mask = format_.blueMask;
  image_.obdata = attached_ ? reinterpret_cast<char*>(&shm_) : nullptr;
  XInitImage(&image_);
  out = {reinterpret_cast<std::uint8_t*>(data), width, height, stride};
  return S_OK;
}

void Presenter::put(Drawable target, GC gc, int x, int y) {
  const auto w = static_cast<unsigned>(image_.width), h = static_cast<unsigned>(image_.height);
  if (image_.obdata) XShmPutImage(dpy_, target, gc, &image_, 0, 0, x, y, w, h, False);
  else XPutImage(dpy_, target, gc, &image_, 0, 0, x, y, w, h);
}

}  // namespace dx7::detail
