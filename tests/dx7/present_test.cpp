// The presentation buffer's ways to share memory with the X server, with
// each system call and attach made to fail or to lie through the call
// table, on a private Xvfb of each depth we draw on (no root needed). Every
// refusal, and every attach onto memory that is not ours, must end with the
// right pixels on the server from client memory, shared memory never tried
// again, and nothing left attached on either side. And what goes through
// the socket, counted in bytes: with MIT-SHM the first image at each larger
// size; without it every new image once, a repeated one being the server's
// copy of it (a pixmap, freed with the presenter), and a target's errors
// and a pixmap the server cannot make changing nothing for the caller.

// NOTE: GoogleTest before Xlib, whose None and Bool macros break it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
// clang-format on
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dx7/present.h"
#include "platform/x11/connection.h"
#include "tests/support/proc.h"
#include "tests/support/sent.h"
#include "tests/support/xserver.h"

namespace {

using dx7::detail::kShmFdName;
using dx7::detail::Presenter;
using dx7::detail::PresentCalls;
using dx7::detail::presentCalls;
using dx7::detail::ShmSegment;

// ---- The lies and refusals -----------------------------------------------------

const PresentCalls kReal = presentCalls();

int noMemfd(const char*, unsigned) {
  errno = ENOSYS;
  return -1;
}
int noSpace(int, off_t) {
  errno = ENOSPC;
  return -1;
}
int fdRefused(xcb_connection_t*, xcb_shm_seg_t, int fd) {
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
int segmentRefused(xcb_connection_t*, ShmSegment*) { return BadAccess; }
// The server says nothing, but never attached anything.
int attachNeverMade(xcb_connection_t*, ShmSegment*) { return Success; }
// What a server in another IPC namespace does when it holds a segment with
// our id: it attaches that one. Here the server is given the id of another
// segment of the same size, full of someone else's bytes.
int attachOtherSegment(xcb_connection_t* c, ShmSegment* info) {
  shmid_ds ours{};
  if (::shmctl(info->id, IPC_STAT, &ours) != 0) return BadImplementation;
  const int other = ::shmget(IPC_PRIVATE, ours.shm_segsz, IPC_CREAT | 0600);
  void* addr = ::shmat(other, nullptr, 0);
  if (addr != reinterpret_cast<void*>(-1)) std::memset(addr, 0xA5, ours.shm_segsz);
  ShmSegment theirs = *info;
  theirs.id = other;
  const int code = kReal.attachSegment(c, &theirs);
  // From here only the server holds it.
  ::shmctl(other, IPC_RMID, nullptr);
  if (addr != reinterpret_cast<void*>(-1)) ::shmdt(addr);
  info->seg = theirs.seg;
  return code;
}

struct Way {
  const char* name;
  void (*arrange)(PresentCalls&);
  enum { byFd, byId, plain } result;
};

const Way kWays[] = {
    {"asTheServerOffers", [](PresentCalls&) {}, Way::byFd},
    {"noMemfd", [](PresentCalls& c) { c.memfdCreate = noMemfd; }, Way::byId},
    {"memfdNotSized", [](PresentCalls& c) { c.ftruncate = noSpace; }, Way::byId},
    {"descriptorRefused", [](PresentCalls& c) { c.attachFd = fdRefused; }, Way::byId},
    {"noSegment",
     [](PresentCalls& c) {
       c.memfdCreate = noMemfd;
       c.shmget = noSegment;
     },
     Way::plain},
    {"segmentNotAttachable",
     [](PresentCalls& c) {
       c.memfdCreate = noMemfd;
       c.shmat = notAttachable;
     },
     Way::plain},
    {"segmentRefused",
     [](PresentCalls& c) {
       c.memfdCreate = noMemfd;
       c.attachSegment = segmentRefused;
     },
     Way::plain},
    {"attachNeverMade",
     [](PresentCalls& c) {
       c.memfdCreate = noMemfd;
       c.attachSegment = attachNeverMade;
     },
     Way::plain},
    {"attachOnOtherMemory",
     [](PresentCalls& c) {
       c.memfdCreate = noMemfd;
       c.attachSegment = attachOtherSegment;
     },
     Way::plain},
};

// Counts the attempts to make shared memory, passing each to the call the
// case arranged.
PresentCalls arranged;
int attempts = 0;
int countedMemfd(const char* name, unsigned flags) {
  ++attempts;
  return arranged.memfdCreate(name, flags);
}
int countedShmget(key_t key, std::size_t size, int flags) {
  ++attempts;
  return arranged.shmget(key, size, flags);
}

// A private Xvfb of the parameter's depth, with MIT-SHM or without, and a
// pixmap to present into.
class PresentBase : public ::testing::TestWithParam<int> {
 protected:
  void start(bool shm) {
    test::XServerOptions options;
    options.depth = GetParam();
    if (!shm) options.extraArgs = {"-extension", "MIT-SHM"};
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
    shm_ = shm;
  }
  void TearDown() override {
    presentCalls() = kReal;
    if (gc_) XFreeGC(dpy_, gc_);
    x11::close();
  }

  // A presenter as the root makes one for this server.
  std::unique_ptr<Presenter> presenter() {
    return std::make_unique<Presenter>(dpy_, x11::xcb(), xcb_window_t(DefaultRootWindow(dpy_)), depth_, format_,
                                       shm_, std::size_t(kMaxW) * kMaxH * 4);
  }

  // The bytes of a width × height image's pixels, rows padded to 4 bytes.
  std::uint64_t frameBytes(int width, int height) const {
    return std::uint64_t((width * format_.bytesPerPixel + 3) & ~3) * std::uint64_t(height);
  }

  // The pixels of picture `seed`, all distinct.
  std::uint32_t pixel(int seed, int x, int y) const {
    const std::uint32_t mask = format_.redMask | format_.greenMask | format_.blueMask;
    return (std::uint32_t(x * 2654435761u) ^ std::uint32_t(y * 40503u) ^ std::uint32_t(seed * 977u)) & mask;
  }

  // Presents picture `seed` at width × height into `target` (the pixmap
  // unless told) as a blit does: drawn unless the buffer holds `content`
  // already (the picture's number is its source).
  ::testing::AssertionResult put(Presenter& p, int width, int height, int seed = 1, bool named = false,
                                 Drawable target = None) {
    blit::View view;
    std::string reason;
    Presenter::Content content;
    if (named)
      content = {{true, width, height, std::uint64_t(seed), 0}, {0, 0, width, height}, {0, 0, width, height},
                 {0, 0, width, height}};
    if (p.buffer(width, height, view, reason) != com::S_OK) return ::testing::AssertionFailure() << reason;
    if (!p.holds(content)) {
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const std::uint32_t v = pixel(seed, x, y);
          // little-endian, as the buffer is
          std::memcpy(view.pixels + y * view.stride + x * format_.bytesPerPixel, &v,
                      std::size_t(format_.bytesPerPixel));
        }
      p.setContent(content);
    }
    x11::ErrorTrap trap(dpy_);
    p.put(xcb_drawable_t(target ? target : pixmap_), xcb_gcontext_t(XGContextFromGC(gc_)), 0, 0);
    if (int code = trap.sync()) return ::testing::AssertionFailure() << "put failed: " << trap.text() << " " << code;
    return ::testing::AssertionSuccess();
  }

  // Whether the pixmap (or `from`) shows picture `seed` at width × height,
  // read back over the socket.
  ::testing::AssertionResult shows(int width, int height, int seed = 1, Drawable from = None) {
    XImage* img =
        XGetImage(dpy_, from ? from : pixmap_, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!img) return ::testing::AssertionFailure() << "XGetImage failed";
    const std::uint32_t mask = format_.redMask | format_.greenMask | format_.blueMask;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (int y = 0; y < height && result; ++y)
      for (int x = 0; x < width && result; ++x)
        if (std::uint32_t got = std::uint32_t(XGetPixel(img, x, y)) & mask; got != pixel(seed, x, y))
          result = ::testing::AssertionFailure()
                   << "at (" << x << ", " << y << ") got 0x" << std::hex << got << " want 0x" << pixel(seed, x, y);
    XDestroyImage(img);
    return result;
  }

  // Presents and reads back.
  ::testing::AssertionResult presents(Presenter& p, int width, int height, int seed = 1, bool named = false) {
    ::testing::AssertionResult put = this->put(p, width, height, seed, named);
    return put ? shows(width, height, seed) : put;
  }

  // Paints the pixmap over, so a presentation that did nothing shows.
  void clear() {
    XSetForeground(dpy_, gc_, 0);
    XFillRectangle(dpy_, pixmap_, gc_, 0, 0, kMaxW, kMaxH);
  }

  static constexpr int kMaxW = 300, kMaxH = 200;
  std::unique_ptr<test::XServer> server_;
  Display* dpy_ = nullptr;
  int depth_ = 0;
  bool shm_ = true;
  blit::PixelFormat format_;
  Pixmap pixmap_ = 0;
  GC gc_ = nullptr;
};

// ---- With MIT-SHM ---------------------------------------------------------------

class Present : public PresentBase {
 protected:
  void SetUp() override { start(true); }
};

TEST_P(Present, EachWayToShareEndsWithTheRightPixelsAndNothingLeftAttached) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    arranged = kReal;
    way.arrange(arranged);
    presentCalls() = arranged;
    presentCalls().memfdCreate = countedMemfd;
    presentCalls().shmget = countedShmget;
    attempts = 0;
    {
      // The first image at a size goes through the socket; the next makes
      // the buffer.
      auto p = presenter();
      EXPECT_TRUE(presents(*p, 40, 30, 1));
      EXPECT_EQ(attempts, 0);
      EXPECT_TRUE(presents(*p, 40, 30, 2));
      EXPECT_EQ(p->usingShm(), way.result != Way::plain);
      EXPECT_EQ(test::memfdsMappedBy(getpid(), kShmFdName), way.result == Way::byFd ? 1 : 0);
      EXPECT_EQ(test::memfdsMappedBy(server_->pid(), kShmFdName), way.result == Way::byFd ? 1 : 0);
      EXPECT_EQ(test::shmSegmentsOf(getpid()), way.result == Way::byId ? 1 : 0);

      // Grown: the same way again, or, once refused, never tried again.
      const int before = attempts;
      EXPECT_TRUE(presents(*p, kMaxW, kMaxH, 3));
      EXPECT_TRUE(presents(*p, kMaxW, kMaxH, 4));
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
  EXPECT_TRUE(presents(*p, 40, 30, 1));  // through the socket: the next image makes the segment
  GC gc = XCreateGC(dpy_, pixmap_, 0, nullptr);
  EXPECT_TRUE(presents(*p, 40, 30, 2));
  EXPECT_TRUE(p->usingShm());
  XFreeGC(dpy_, gc);
}

// Filling a fresh segment costs a page fault a page on both sides, so the
// first image at each size the segment cannot hold goes through the socket
// (and again if presented again), and the segment is made, or grown, by
// the next image, which then sends no pixels.
TEST_P(Present, TheFirstImageAtALargerSizeGoesThroughTheSocket) {
  arranged = kReal;
  presentCalls().memfdCreate = countedMemfd;
  presentCalls().shmget = countedShmget;
  attempts = 0;
  auto p = presenter();
  test::SentBytes sent(dpy_);
  for (const auto& [width, height] : {std::pair{41, 30}, std::pair{kMaxW, kMaxH}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const int made = attempts;
    const std::uint64_t frame = frameBytes(width, height);
    sent.take();
    EXPECT_TRUE(put(*p, width, height, width, true));
    EXPECT_GE(sent.take(), frame);
    EXPECT_TRUE(shows(width, height, width));
    EXPECT_EQ(attempts, made);
    // The next image at the size, the same one presented again (as on the
    // next repaint) or another, makes the segment.
    for (int seed : {width, width + 1}) {
      EXPECT_TRUE(put(*p, width, height, seed, true));
      EXPECT_LT(sent.take(), 256u);
      EXPECT_TRUE(shows(width, height, seed));
      EXPECT_TRUE(p->usingShm());
      EXPECT_EQ(attempts, made + 1);
      EXPECT_EQ(test::sharedBuffersOf(getpid()), 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, Present, ::testing::Values(24, 16, 15),
                         [](const auto& p) { return "depth" + std::to_string(p.param); });

// ---- Without MIT-SHM ------------------------------------------------------------

class Socket : public PresentBase {
 protected:
  void SetUp() override { start(false); }

  // The pixmaps our connection holds on the server.
  int pixmapsHeld() {
    int clients = 0, count = -1;
    XResClient* list = nullptr;
    if (!XResQueryClients(dpy_, &clients, &list)) return -1;
    const Atom pixmap = XInternAtom(dpy_, "PIXMAP", False);
    for (int i = 0; i < clients; ++i) {
      if ((pixmap_ & ~list[i].resource_mask) != list[i].resource_base) continue;
      XResType* types = nullptr;
      int n = 0;
      XResQueryClientResources(dpy_, list[i].resource_base, &n, &types);
      count = 0;
      for (int t = 0; t < n; ++t)
        if (types[t].resource_type == pixmap) count = int(types[t].count);
      XFree(types);
    }
    XFree(list);
    return count - 1;  // not the test's own
  }
};

// A repaint presents the same image twice: through the socket the second
// time is a copy from the server's pixmap, with no pixels sent, and still
// paints over whatever was drawn there in between. A new image, or a
// larger one, is sent once; one the presenter cannot name goes straight in.
// Odd widths: at 16 bits the rows carry padding.
TEST_P(Socket, ARepeatedImageIsCopiedOnTheServerNotSentAgain) {
  auto p = presenter();
  test::SentBytes sent(dpy_);
  struct Step {
    int width, height, seed;
    bool named, sendsPixels;
  };
  const Step steps[] = {
      {41, 30, 1, true, true},  {41, 30, 1, true, false},        {41, 30, 2, true, true},
      {41, 30, 2, true, false}, {kMaxW - 1, kMaxH, 3, true, true}, {kMaxW - 1, kMaxH, 3, true, false},
      {41, 30, 2, true, true},  {41, 30, 4, false, true},        {41, 30, 4, false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height) + " picture " +
                 std::to_string(step.seed) + (step.named ? "" : " unnamed"));
    clear();
    sent.take();
    EXPECT_TRUE(put(*p, step.width, step.height, step.seed, step.named));
    const std::uint64_t bytes = sent.take(), frame = frameBytes(step.width, step.height);
    if (step.sendsPixels) {
      EXPECT_GE(bytes, frame);
      EXPECT_LT(bytes, frame + frame / 64 + 256);  // the requests' headers, a few per band
    } else {
      EXPECT_LT(bytes, 256u);
    }
    EXPECT_TRUE(shows(step.width, step.height, step.seed));
  }
  EXPECT_EQ(pixmapsHeld(), 1);
  p.reset();
  EXPECT_EQ(pixmapsHeld(), 0);  // gone with the presenter
}

// An image goes as requests of whole rows, none longer than the server
// takes: one just past the longest without BIG-REQUESTS (262140 bytes), and
// one past BIG-REQUESTS' own limit on this server (16 MiB), put straight in
// and through the kept pixmap. A request too long would end the
// connection; a band lost or misplaced shows in the pixels. Odd widths: at
// 16 bits the rows carry padding.
TEST_P(Socket, ImagesLongerThanTheLongestRequestArriveWhole) {
  const std::uint64_t longest = std::uint64_t(XExtendedMaxRequestSize(dpy_)) * 4;
  ASSERT_GT(longest, 262140u);  // BIG-REQUESTS, which Xlib enabled
  auto p = presenter();
  test::SentBytes sent(dpy_);
  int seed = 10;
  for (const std::uint64_t atLeast : {std::uint64_t(262141), longest + 1}) {
    const int width = 2049;
    const int height = int(atLeast / frameBytes(width, 1)) + 1;
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const Pixmap target = XCreatePixmap(dpy_, DefaultRootWindow(dpy_), unsigned(width), unsigned(height),
                                        unsigned(depth_));
    for (const bool named : {false, true}) {
      SCOPED_TRACE(named ? "through the kept pixmap" : "straight in");
      ++seed;
      sent.take();
      EXPECT_TRUE(put(*p, width, height, seed, named, target));
      EXPECT_GE(sent.take(), frameBytes(width, height));
      EXPECT_TRUE(shows(width, height, seed, target));
    }
    XFreePixmap(dpy_, target);
  }
}

// The pixmap is made on the root window, and only the copy out of it names
// the target: a window destroyed fails the call with BadDrawable, as a put
// straight into it does, the first time and when presented again, and the
// image is still there for the next target.
TEST_P(Socket, ATargetsErrorsAreThoseOfAPutStraightIntoIt) {
  auto p = presenter();
  const Window gone = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 50, 40, 0, 0, 0);
  XDestroyWindow(dpy_, gone);
  for (int again = 0; again < 2; ++again) {
    ::testing::AssertionResult result = put(*p, 41, 30, 1, true, gone);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("BadDrawable"), std::string::npos) << result.message();
  }
  test::SentBytes sent(dpy_);
  EXPECT_TRUE(presents(*p, 41, 30, 1, true));
  EXPECT_LT(sent.take(), 256u + frameBytes(41, 30));  // the read back is its reply, not a request
}

// A server that cannot make the pixmap (BadAlloc): every image goes
// straight into the target, and the pixmap is never asked for again.
int pixmapsAsked = 0;
unsigned askForPixmap(xcb_connection_t*, xcb_pixmap_t, xcb_drawable_t, unsigned, unsigned, unsigned) {
  ++pixmapsAsked;
  return 0;  // nothing sent: the pixmap does not exist
}
int noPixmap(xcb_connection_t*, unsigned) { return BadAlloc; }

TEST_P(Socket, APixmapTheServerCannotMakeFallsBackToPuttingStraightIn) {
  presentCalls().createPixmap = askForPixmap;
  presentCalls().requestError = noPixmap;
  pixmapsAsked = 0;
  auto p = presenter();
  test::SentBytes sent(dpy_);
  for (int seed : {1, 1, 2}) {
    clear();
    sent.take();
    EXPECT_TRUE(put(*p, 41, 30, seed, true));
    EXPECT_GE(sent.take(), frameBytes(41, 30));
    EXPECT_TRUE(shows(41, 30, seed));
  }
  EXPECT_EQ(pixmapsAsked, 1);
  EXPECT_EQ(pixmapsHeld(), 0);
}

// Rows into the server's layout where it differs from ours: padded to
// another width, padding zeroed, pixels' bytes reversed for a server that
// is most significant byte first.
TEST(WireRows, PadAndByteOrderAreTheServers) {
  struct Case {
    int bytesPerPixel, width;
    std::size_t toStride;
    bool swap;
  };
  const Case cases[] = {{2, 3, 6, false}, {2, 3, 8, true}, {4, 3, 16, true}, {4, 2, 8, true}, {2, 1, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytesPerPixel) + " bytes, " + std::to_string(c.width) + " wide, to " +
                 std::to_string(c.toStride) + (c.swap ? ", swapped" : ""));
    const int rows = 2;
    const std::ptrdiff_t fromStride = (c.width * c.bytesPerPixel + 3) & ~3;
    std::vector<std::uint8_t> from(std::size_t(fromStride) * rows, 0xEE), to(c.toStride * rows, 0xDD);
    for (int y = 0; y < rows; ++y)
      for (int i = 0; i < c.width * c.bytesPerPixel; ++i) from[std::size_t(y * fromStride + i)] = std::uint8_t(y * 64 + i);
    dx7::detail::wireRows(from.data(), fromStride, to.data(), c.toStride, c.width, rows, c.bytesPerPixel, c.swap);
    for (int y = 0; y < rows; ++y)
      for (std::size_t i = 0; i < c.toStride; ++i) {
        const int pixel = int(i) / c.bytesPerPixel, byte = int(i) % c.bytesPerPixel;
        const int source = c.swap ? pixel * c.bytesPerPixel + c.bytesPerPixel - 1 - byte : int(i);
        const std::uint8_t want = pixel < c.width ? std::uint8_t(y * 64 + source) : 0;
        EXPECT_EQ(to[std::size_t(y) * c.toStride + i], want) << "row " << y << " byte " << i;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, Socket, ::testing::Values(24, 16),
                         [](const auto& p) { return "depth" + std::to_string(p.param); });

}  // namespace
