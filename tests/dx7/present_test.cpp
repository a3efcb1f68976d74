// The presentation buffer's ways to share memory with the X server, with
// each system call and attach made to fail or to lie through the call
// table, on a private Xvfb of each depth we draw on (no root needed). Every
// refusal, and every attach onto memory that is not ours, must end with the
// right pixels on the server from client memory, shared memory never tried
// again, and nothing left attached on either side.

// NOTE: GoogleTest before Xlib, whose None and Bool macros break it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/dx7/present.h"
#include "platform/x11/connection.h"
#include "tests/support/proc.h"
#include "tests/support/xserver.h"

namespace {

using dx7::detail::kShmFdName;
using dx7::detail::Presenter;
using dx7::detail::ShmCalls;
using dx7::detail::shmCalls;

// ---- The lies and refusals -----------------------------------------------------

const ShmCalls kReal = shmCalls();

int noMemfd(const char*, unsigned) {
  errno = ENOSYS;
  return -1;
}
int noSpace(int, off_t) {
  errno = ENOSPC;
  return -1;
}
int fdRefused(Display*, ShmSeg, int fd) {
  close(fd);
  return BadAccess;
}
int noSegment(key_t, std::size_t, int) {
  errno = ENOSPC;
  return -1;
}
void* notAttachable(int, const void*, int) {
  errno = EMFILE;
  return reinterpret_cast<void*>(-1);
}
int segmentRefused(Display*, XShmSegmentInfo*) { return BadAccess; }
// The server says nothing, but never attached anything.
int attachNeverMade(Display*, XShmSegmentInfo*) { return Success; }
// What a server in another IPC namespace does when it holds a segment with
// our id: it attaches that one. Here the server is given the id of another
// segment of the same size, full of someone else's bytes.
int attachOtherSegment(Display* dpy, XShmSegmentInfo* info) {
  shmid_ds ours{};
  if (::shmctl(info->shmid, IPC_STAT, &ours) != 0) return BadImplementation;
  const int other = ::shmget(IPC_PRIVATE, ours.shm_segsz, IPC_CREAT | 0600);
  void* addr = ::shmat(other, nullptr, 0);
  if (addr != reinterpret_cast<void*>(-1)) std::memset(addr, 0xA5, ours.shm_segsz);
  XShmSegmentInfo theirs = *info;
  theirs.shmid = other;
  const int code = kReal.attachSegment(dpy, &theirs);
  // From here only the server holds it.
  ::shmctl(other, IPC_RMID, nullptr);
  if (addr != reinterpret_cast<void*>(-1)) ::shmdt(addr);
  info->shmseg = theirs.shmseg;
  return code;
}

struct Way {
  const char* name;
  void (*arrange)(ShmCalls&);
  enum { byFd, byId, plain } result;
};

const Way kWays[] = {
    {"asTheServerOffers", [](ShmCalls&) {}, Way::byFd},
    {"noMemfd", [](ShmCalls& c) { c.memfdCreate = noMemfd; }, Way::byId},
    {"memfdNotSized", [](ShmCalls& c) { c.ftruncate = noSpace; }, Way::byId},
    {"descriptorRefused", [](ShmCalls& c) { c.attachFd = fdRefused; }, Way::byId},
    {"noSegment",
     [](ShmCalls& c) {
       c.memfdCreate = noMemfd;
       c.shmget = noSegment;
     },
     Way::plain},
    {"segmentNotAttachable",
     [](ShmCalls& c) {
       c.memfdCreate = noMemfd;
       c.shmat = notAttachable;
     },
     Way::plain},
    {"segmentRefused",
     [](ShmCalls& c) {
       c.memfdCreate = noMemfd;
       c.attachSegment = segmentRefused;
     },
     Way::plain},
    {"attachNeverMade",
     [](ShmCalls& c) {
       c.memfdCreate = noMemfd;
       c.attachSegment = attachNeverMade;
     },
     Way::plain},
    {"attachOnOtherMemory",
     [](ShmCalls& c) {
       c.memfdCreate = noMemfd;
       c.attachSegment = attachOtherSegment;
     },
     Way::plain},
};

// Counts the attempts to make shared memory, passing each to the call the
// case arranged.
ShmCalls arranged;
int attempts = 0;
int countedMemfd(const char* name, unsigned flags) {
  ++attempts;
  return arranged.memfdCreate(name, flags);
}
int countedShmget(key_t key, std::size_t size, int flags) {
  ++attempts;
  return arranged.shmget(key, size, flags);
}

class Present : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    test::XServerOptions options;
    options.depth = GetParam();
    server_ = std::make_unique<test::XServer>(options);
    ASSERT_TRUE(server_->ok()) << server_->error();
    server_->exportDisplay();
    dpy_ = x11::display();
    ASSERT_NE(dpy_, nullptr) << x11::openError();
    Visual* v = DefaultVisual(dpy_, DefaultScreen(dpy_));
    depth_ = DefaultDepth(dpy_, DefaultScreen(dpy_));
    format_ = {depth_ > 16 ? 4 : 2, std::uint32_t(v->red_mask), std::uint32_t(v->green_mask),
               std::uint32_t(v->blue_mask)};
    pixmap_ = XCreatePixmap(dpy_, DefaultRootWindow(dpy_), kMaxW, kMaxH, unsigned(depth_));
    gc_ = XCreateGC(dpy_, pixmap_, 0, nullptr);
  }
  void TearDown() override {
    shmCalls() = kReal;
    if (gc_) XFreeGC(dpy_, gc_);
    x11::close();
  }

  std::unique_ptr<Presenter> presenter() {
    return std::make_unique<Presenter>(dpy_, depth_, format_, true, std::size_t(kMaxW) * kMaxH * 4);
  }

  // Fills a width × height buffer with distinct pixels, presents it into the
  // pixmap and reads it back over the socket.
  ::testing::AssertionResult presents(Presenter& p, int width, int height) {
    blit::View view;
    std::string reason;
    if (p.buffer(width, height, view, reason) != com::S_OK) return ::testing::AssertionFailure() << reason;
    const std::uint32_t mask = format_.redMask | format_.greenMask | format_.blueMask;
    auto pixel = [&](int x, int y) { return (std::uint32_t(x * 2654435761u) ^ std::uint32_t(y * 40503u)) & mask; };
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        std::uint8_t* at = view.pixels + y * view.stride + x * format_.bytesPerPixel;
        const std::uint32_t v = pixel(x, y);
        std::memcpy(at, &v, std::size_t(format_.bytesPerPixel));  // little-endian, as the buffer is
      }
    x11::ErrorTrap trap(dpy_);
    p.put(pixmap_, gc_, 0, 0);
    if (int code = trap.sync()) return ::testing::AssertionFailure() << "put failed: " << trap.text() << " " << code;
    XImage* img = XGetImage(dpy_, pixmap_, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!img) return ::testing::AssertionFailure() << "XGetImage failed";
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (int y = 0; y < height && result; ++y)
      for (int x = 0; x < width && result; ++x)
        if (std::uint32_t got = std::uint32_t(XGetPixel(img, x, y)) & mask; got != pixel(x, y))
          result = ::testing::AssertionFailure()
                   << "at (" << x << ", " << y << ") got 0x" << std::hex << got << " want 0x" << pixel(x, y);
    XDestroyImage(img);
    return result;
  }

  static constexpr int kMaxW = 300, kMaxH = 200;
  std::unique_ptr<test::XServer> server_;
  Display* dpy_ = nullptr;
  int depth_ = 0;
  blit::PixelFormat format_;
  Pixmap pixmap_ = 0;
  GC gc_ = nullptr;
};

TEST_P(Present, EachWayToShareEndsWithTheRightPixelsAndNothingLeftAttached) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    arranged = kReal;
    way.arrange(arranged);
    shmCalls() = arranged;
    shmCalls().memfdCreate = countedMemfd;
    shmCalls().shmget = countedShmget;
    attempts = 0;
    {
      auto p = presenter();
      EXPECT_TRUE(presents(*p, 40, 30));
      EXPECT_EQ(p->usingShm(), way.result != Way::plain);
      EXPECT_EQ(test::memfdsMappedBy(getpid(), kShmFdName), way.result == Way::byFd ? 1 : 0);
      EXPECT_EQ(test::memfdsMappedBy(server_->pid(), kShmFdName), way.result == Way::byFd ? 1 : 0);
      EXPECT_EQ(test::shmSegmentsOf(getpid()), way.result == Way::byId ? 1 : 0);

      // Grown: the same way again, or, once refused, never tried again.
      const int before = attempts;
      EXPECT_TRUE(presents(*p, kMaxW, kMaxH));
      EXPECT_EQ(p->usingShm(), way.result != Way::plain);
      EXPECT_EQ(attempts, way.result == Way::plain ? before : before + 1);
      EXPECT_EQ(test::sharedBuffersOf(getpid()), way.result == Way::plain ? 0 : 1);
    }
    // Released on both sides with the presenter.
    XSync(dpy_, False);
    EXPECT_EQ(test::sharedBuffersOf(getpid()), 0);
    EXPECT_EQ(test::memfdsMappedBy(server_->pid(), kShmFdName), 0);
  }
}

// The segment's id is taken right after another request took one (here a
// GC), with no request between: Xlib's own id allocation has none ready then.
TEST_P(Present, ASegmentIsAttachedRightAfterAnotherIdWasTaken) {
  std::unique_ptr<Presenter> p = presenter();
  GC gc = XCreateGC(dpy_, pixmap_, 0, nullptr);
  EXPECT_TRUE(presents(*p, 40, 30));
  EXPECT_TRUE(p->usingShm());
  XFreeGC(dpy_, gc);
}

INSTANTIATE_TEST_SUITE_P(Depths, Present, ::testing::Values(24, 16, 15),
                         [](const auto& p) { return "depth" + std::to_string(p.param); });

}  // namespace
