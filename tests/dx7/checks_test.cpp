// The dx7 layer's rules that need no X server: argument checks of the
// calls, the visible-clip arithmetic of Blt, path conversion, and reading
// and decoding the picture file, whole or as it is read.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/dx7/checks.h"
#include "platform/dx7/picture.h"
#include "tests/dx7/support.h"
#include "tests/support/bmp1.h"
#include "tests/support/picture_files.h"
#include "tests/support/proc.h"

namespace {

using namespace dx7;
using namespace dx7::detail;
using test::FileBytes;
using test::readFile;

// Exercises the dx7 helpers that work on plain values and on files, with no display connection.
// The argument and geometry tests walk tables of cases and compare the status, the reason text or
// the computed result with the expected one. The file tests then follow a picture's path: readFile
// fills a FileBytes, decodePicture turns it into a Picture in a given pixel format, and
// loadPicture does both steps and is held to their combined result. Small builders (desc, bytesOf,
// bmp1) make the inputs, and temporary directories hold the real files.
TEST(NativePath, ConvertsSeparatorsAndUtf16) {
  struct Case {
    std::u16string in;
    // Raw bytes, not necessarily valid UTF-8: the unit 0xDCE9 comes out as the single byte 0xE9.
    // Likewise 0xDC5C gives the byte 0x5C, which stays a backslash, while a real backslash
    // character becomes a slash.
    std::string out;
  } cases[] = {
      {u"/opt/brackenfell\\background.bmp", "/opt/brackenfell/background.bmp"},
      {u"\\\\dir/sub\\x.bmp", "//dir/sub/x.bmp"},
      {u"/tmp/caf\u00e9/\u20ac\U0001F600.bmp", "/tmp/caf\xC3\xA9/\xE2\x82\xAC\xF0\x9F\x98\x80.bmp"},
      // Bytes of a folder's name as App.Path carries them: kept, never separators.
      {u"/tmp/a\xDC5C" "b\\x.bmp", "/tmp/a\\b/x.bmp"},
      {u"/tmp/caf\xDCE9\\x.bmp", "/tmp/caf\xE9/x.bmp"},
  };
  for (const auto& c : cases) {
    std::string reason;
    auto got = nativePath(c.in, reason);
    // A refused path yields an empty result, so the test must stop here before `got` is
    // dereferenced below.
    ASSERT_TRUE(got) << reason;
    EXPECT_EQ(*got, c.out);
  }
}

// The low surrogates next to each other in the table get different answers. 0xDC00 has the form
// that carries a raw byte, here byte 0, so it is refused as a NUL; 0xDD00 lies past the
// byte-carrying units and is simply unpaired. The last case passes the length 8 because a
// constructor without it would stop at the embedded NUL and hand over the valid path "/tmp/a".
TEST(NativePath, RefusesWhatNoFileCanBeNamed) {
  struct Case {
    std::u16string in;
    const char* reason;
  } cases[] = {
      {u"", "the path is empty"},
      {std::u16string(u"/tmp/a") + char16_t(0xD800) + u"b", "the path is not valid UTF-16 (an unpaired surrogate)"},
      {std::u16string(u"/tmp/a") + char16_t(0xDD00), "the path is not valid UTF-16 (an unpaired surrogate)"},
      {std::u16string(u"/tmp/a") + char16_t(0xDC00) + u"b", "the path holds a NUL character"},
      {std::u16string(u"/tmp/a\0b", 8), "the path holds a NUL character"},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_FALSE(nativePath(c.in, reason));
    EXPECT_EQ(reason, c.reason);
  }
}

// Builds a request from its flags and caps. Width and height are stored even when the flags do not
// declare them, so a case must set DDSD_WIDTH and DDSD_HEIGHT itself for the size to count as
// given.
DDSURFACEDESC2 desc(std::int32_t flags, std::int32_t caps, std::int32_t width = 0, std::int32_t height = 0) {
  DDSURFACEDESC2 d;
  d.lFlags = flags;
  d.ddsCaps.lCaps = caps;
  d.lWidth = width;
  d.lHeight = height;
  return d;
}

TEST(CreateDesc, PrimaryOrSizedOffscreenOnly) {
  const std::int32_t sized = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  struct Case {
    DDSURFACEDESC2 d;
    HRESULT status;
    SurfaceKind kind;
  } cases[] = {
      {desc(DDSD_CAPS, DDSCAPS_PRIMARYSURFACE), S_OK, SurfaceKind::primary},
      {desc(sized, DDSCAPS_PRIMARYSURFACE, 10, 10), DDERR_INVALIDPARAMS, {}},
      {desc(sized, DDSCAPS_OFFSCREENPLAIN, 10, 20), S_OK, SurfaceKind::offscreen},
      {desc(sized, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, 1, 1), S_OK, SurfaceKind::offscreen},
      {desc(DDSD_WIDTH | DDSD_HEIGHT, 0, 3, 4), S_OK, SurfaceKind::offscreen},  // no caps: off-screen
      {desc(DDSD_CAPS, DDSCAPS_OFFSCREENPLAIN), DDERR_INVALIDPARAMS, {}},
      {desc(DDSD_CAPS | DDSD_WIDTH, DDSCAPS_OFFSCREENPLAIN, 10), DDERR_INVALIDPARAMS, {}},
      {desc(sized, DDSCAPS_OFFSCREENPLAIN, 0, 10), DDERR_INVALIDPARAMS, {}},
      {desc(sized, DDSCAPS_OFFSCREENPLAIN, 10, -1), DDERR_INVALIDPARAMS, {}},
      {desc(sized, DDSCAPS_OFFSCREENPLAIN, 8192, 8192), S_OK, SurfaceKind::offscreen},  // 256 MiB exactly
      {desc(sized, DDSCAPS_OFFSCREENPLAIN, 8192, 8193), DDERR_TOOBIGSIZE, {}},
      {desc(sized, DDSCAPS_OFFSCREENPLAIN, 32768, 32768), DDERR_TOOBIGSIZE, {}},
      {desc(DDSD_CAPS, DDSCAPS_PRIMARYSURFACE | DDSCAPS_OFFSCREENPLAIN), DDERR_INVALIDCAPS, {}},
      {desc(DDSD_CAPS, 0x4 /* back buffer */), DDERR_INVALIDCAPS, {}},
  };
  for (const auto& c : cases) {
    SurfaceKind kind{};
    std::string reason;
    HRESULT hr = checkCreateDesc(c.d, 4, kind, reason);
    EXPECT_EQ(hr, c.status) << reason << " flags " << c.d.lFlags << " caps " << c.d.ddsCaps.lCaps;
    if (hr == S_OK) EXPECT_EQ(kind, c.kind);
    else EXPECT_FALSE(reason.empty());
  }
}

TEST(FileDesc, OffscreenWithoutSize) {
  std::string reason;
  EXPECT_EQ(checkFileDesc(desc(DDSD_CAPS, DDSCAPS_OFFSCREENPLAIN), reason), S_OK);
  // Without DDSD_CAPS the capabilities member is not read: whatever it holds, an off-screen surface.
  EXPECT_EQ(checkFileDesc(desc(0, 0), reason), S_OK);
  EXPECT_EQ(checkFileDesc(desc(0, DDSCAPS_PRIMARYSURFACE), reason), S_OK);
  EXPECT_EQ(checkFileDesc(desc(DDSD_CAPS, DDSCAPS_PRIMARYSURFACE), reason), DDERR_INVALIDCAPS);
  EXPECT_EQ(checkFileDesc(desc(DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT, DDSCAPS_OFFSCREENPLAIN, 5, 5), reason),
            DDERR_UNSUPPORTED);
}

TEST(PixelFormat, RequestMustBeThePrimarys) {
  const blit::PixelFormat rgb565{2, 0xF800, 0x07E0, 0x001F};
  DDSURFACEDESC2 d = desc(DDSD_CAPS | DDSD_PIXELFORMAT, DDSCAPS_OFFSCREENPLAIN);
  d.ddpfPixelFormat = toDdPixelFormat(rgb565);
  std::string reason;
  EXPECT_EQ(d.ddpfPixelFormat.lRGBBitCount, 16);
  EXPECT_EQ(checkPixelFormat(d, rgb565, reason), S_OK);
  EXPECT_EQ(checkPixelFormat(d, blit::PixelFormat{2, 0x7C00, 0x03E0, 0x001F}, reason), DDERR_INVALIDPIXELFORMAT);
  d.lFlags = DDSD_CAPS;  // no format asked for: anything goes
  EXPECT_EQ(checkPixelFormat(d, blit::PixelFormat{}, reason), S_OK);
}

TEST(BltRects, SourceInsideDestinationNotInverted) {
  struct Case {
    RECT dest, src;
    HRESULT status;
    bool draws;
  } cases[] = {
      {{0, 0, 30, 20}, {0, 0, 7, 5}, S_OK, true},
      {{-50, -50, 3000, 2000}, {2, 1, 5, 4}, S_OK, true},
      {{10, 10, 10, 40}, {0, 0, 7, 5}, S_OK, false},  // zero width: nothing to draw
      {{10, 10, 40, 10}, {0, 0, 7, 5}, S_OK, false},
      {{40, 10, 10, 20}, {0, 0, 7, 5}, DDERR_INVALIDRECT, false},
      {{0, 0, 30, 20}, {0, 0, 8, 5}, DDERR_INVALIDRECT, false},
      {{0, 0, 30, 20}, {0, 0, 7, 6}, DDERR_INVALIDRECT, false},
      {{0, 0, 30, 20}, {-1, 0, 7, 5}, DDERR_INVALIDRECT, false},
      {{0, 0, 30, 20}, {3, 0, 3, 5}, DDERR_INVALIDRECT, false},
      {{0, 0, 30, 20}, {5, 0, 2, 5}, DDERR_INVALIDRECT, false},
      {{0, 0, 30, 20}, {0, 2, 7, 2}, DDERR_INVALIDRECT, false},  // zero height
      {{0, 0, 30, 20}, {0, 0, 0, 0}, DDERR_INVALIDRECT, false},
  };
  for (const auto& c : cases) {
    bool draws = false;
    std::string reason;
    EXPECT_EQ(checkBltRects(c.dest, c.src, 7, 5, draws, reason), c.status) << text(c.dest) << " " << text(c.src);
    EXPECT_EQ(draws, c.draws) << text(c.dest);
  }
  bool draws;
  std::string reason;
  checkBltRects({}, {0, 0, 8, 5}, 7, 5, draws, reason);
  EXPECT_EQ(reason, "source rectangle (0, 0)-(8, 5) is not a non-empty part of the 7x5 source surface");
}

// The result is the overlap of destination, window and screen. In the third case left is max(1200,
// 1100, 0) = 1200, right is min(1400, 1500, 1280) = 1280 and bottom is min(1100, 1200, 1024) =
// 1024. Where nothing overlaps, plain max and min would give an inverted rectangle, left 20 and
// right 10 in the last case; the result must be all zeros instead.
TEST(VisibleClip, DestinationOnWindowAndScreen) {
  const blit::Rect screen{0, 0, 1280, 1024};
  struct Case {
    RECT dest;
    blit::Rect window, want;
  } cases[] = {
      {{100, 80, 140, 110}, {100, 80, 140, 110}, {100, 80, 140, 110}},
      {{-10, -5, 20, 15}, {0, 0, 30, 20}, {0, 0, 20, 15}},            // off the screen's top left
      {{1200, 1000, 1400, 1100}, {1100, 900, 1500, 1200}, {1200, 1000, 1280, 1024}},
      {{0, 0, 500, 500}, {50, 60, 70, 90}, {50, 60, 70, 90}},          // larger than the window
      {{0, 0, 10, 10}, {20, 20, 30, 30}, {0, 0, 0, 0}},                // misses the window
  };
  for (const auto& c : cases) {
    blit::Rect got = visibleClip(c.dest, c.window, screen);
    EXPECT_TRUE(got.left == c.want.left && got.top == c.want.top && got.right == c.want.right &&
                got.bottom == c.want.bottom)
        << text(c.dest) << " -> " << got.left << "," << got.top << "," << got.right << "," << got.bottom;
  }
}

TEST(ReadFile, OnlyARegularNonEmptyFile) {
  dx7test::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);  // opening it for reading must not wait for a writer
  dx7test::writeFile(dir.file("empty"), {});
  std::filesystem::create_directory(dir.file("sub"));
  // Sparse: it claims more than we read without taking the disk space.
  dx7test::writeFile(dir.file("huge"), {0});
  // One byte over the limit: 256 × 1024 × 1024 + 1 = 268435457, the number the expected reason
  // quotes.
  ASSERT_EQ(truncate(dir.file("huge").c_str(), off_t(kMaxFileBytes) + 1), 0);
  struct Case {
    std::string path;
    HRESULT status;
    const char* reason;
  } cases[] = {
      {dir.file("missing.bmp"), DDERR_NOTFOUND, "No such file or directory"},
      {dir.file("missing/x.bmp"), DDERR_NOTFOUND, "No such file or directory"},
      {dir.file("sub"), DDERR_INVALIDPARAMS, "a directory, not a regular file"},
      {fifo, DDERR_INVALIDPARAMS, "not a regular file"},
      {"/dev/zero", DDERR_INVALIDPARAMS, "not a regular file"},
      {dir.file("empty"), DDERR_INVALIDPARAMS, "the file is empty"},
      {dir.file("huge"), DDERR_TOOBIGSIZE, "the file is too large (268435457 bytes; at most 256 MiB)"},
  };
  for (const auto& c : cases) {
    FileBytes bytes;
    std::string reason;
    EXPECT_EQ(readFile(c.path, bytes, reason), c.status) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
  }
}

// Finding out that a FIFO is not a picture must not open it: an open for
// reading would release a writer waiting in its own open, which then writes
// to a FIFO nobody reads.
TEST(ReadFile, LeavesAWriterWaitingOnAFifoWaiting) {
  dx7test::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Zero means the writer has not started yet. It is atomic because the main thread polls it while
  // the writer sets it.
  std::atomic<pid_t> tid{0};
  int writerFd = -1;
  std::thread writer([&] {
    // The kernel's id of this thread, not of the process: the checks below must look at the writer
    // alone, as the main thread keeps running.
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    // Opening a FIFO for writing blocks until some reader opens it, so the writer sleeps here
    // until the end of the test.
    writerFd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  });
  while (tid == 0) std::this_thread::yield();
  // readFile must not run before the writer is blocked; otherwise finding the writer asleep
  // afterwards would prove nothing about readFile.
  ASSERT_TRUE(test::waitUntilSleepingIn(tid, SYS_openat));
  FileBytes bytes;
  std::string reason;
  EXPECT_EQ(readFile(fifo, bytes, reason), DDERR_INVALIDPARAMS);
  EXPECT_EQ(reason, "not a regular file");
  EXPECT_TRUE(test::sleepingIn(tid, SYS_openat)) << "the writer was released";
  // Lets the writer go.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Must come after the non-blocking open above, which gives the writer its reader; without that
  // the join would wait forever. The join also makes it sound to read the plain int writerFd
  // afterwards.
  writer.join();
  ::close(reader);
  ::close(writerFd);
}

// A picture that is a symbolic link to a regular file is read through it.
TEST(ReadFile, FollowsALinkToARegularFile) {
  dx7test::TempDir dir;
  dx7test::writeFile(dir.file("real"), {1, 2, 3});
  ASSERT_EQ(symlink(dir.file("real").c_str(), dir.file("link").c_str()), 0);
  FileBytes bytes;
  std::string reason;
  ASSERT_EQ(readFile(dir.file("link"), bytes, reason), S_OK) << reason;
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.data.get(), bytes.data.get() + bytes.size),
            (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(ReadFile, ReadsTheWholeFile) {
  dx7test::TempDir dir;
  std::vector<std::uint8_t> content(300000);
  // i * 7 alone repeats every 256 bytes, so a block read twice or put in the wrong place could go
  // unseen. Adding i / 251 breaks that: byte 0 is 0, while byte 256 is 1792 + 1, which is 1 modulo
  // 256.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = std::uint8_t(i * 7 + i / 251);
  dx7test::writeFile(dir.file("big"), content);
  FileBytes bytes;
  std::string reason;
  ASSERT_EQ(readFile(dir.file("big"), bytes, reason), S_OK) << reason;
  ASSERT_EQ(bytes.size, content.size());
  EXPECT_TRUE(std::equal(content.begin(), content.end(), bytes.data.get()));
}

// Puts bytes built in memory into the form readFile delivers, so decodePicture can be tested
// without a file. The result owns its own copy, independent of `v`.
FileBytes bytesOf(const std::vector<std::uint8_t>& v) {
  FileBytes f;
  f.size = v.size();
  f.data.reset(new std::uint8_t[v.size()]);
  std::copy(v.begin(), v.end(), f.data.get());
  return f;
}

TEST(DecodePicture, InTheScreensFormat) {
  const std::vector<std::uint32_t> px = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
  FileBytes file = bytesOf(dx7test::makeBmp(3, 2, px));
  std::string reason;

  Picture xrgb;
  ASSERT_EQ(decodePicture(file, blit::PixelFormat{}, xrgb, reason), S_OK) << reason;
  EXPECT_EQ(xrgb.width, 3);
  EXPECT_EQ(xrgb.height, 2);
  EXPECT_EQ(xrgb.stride, 12);
  EXPECT_EQ(xrgb.words, px);

  Picture rgb565;
  ASSERT_EQ(decodePicture(file, blit::PixelFormat{2, 0xF800, 0x07E0, 0x001F}, rgb565, reason), S_OK) << reason;
  // 3 pixels of 2 bytes, with no padding to a multiple of 4 as the rows of a BMP file have. The
  // second row therefore starts right at the fourth 16-bit unit.
  EXPECT_EQ(rgb565.stride, 6);
  const auto* p = reinterpret_cast<const std::uint16_t*>(rgb565.words.data());
  // The grey 0x80 keeps its top 5, 6 and 5 bits: 16 << 11 is 0x8000, 32 << 5 is 0x0400 and 16 is
  // 0x0010, together 0x8410.
  EXPECT_EQ(std::vector<std::uint16_t>(p, p + 6), (std::vector<std::uint16_t>{0xF800, 0x07E0, 0x001F, 0xFFFF, 0, 0x8410}));
}

// A 1-bit picture of w × h pixels, all of palette entry 0.
std::vector<std::uint8_t> bmp1(std::int32_t w, std::int32_t h) {
  std::vector<std::uint8_t> b = test::bmp1Headers(w, h);
  // The bytes added by resize are zero, and a zero bit is palette index 0.
  b.resize(test::bmp1FileSize(w, h));
  return b;
}

// A small file that claims a huge picture gets the answer CreateSurface
// gives for that size, and no pixel memory is taken for it.
TEST(DecodePicture, APictureOverTheSurfaceCapIsRefusedBeforeItsMemoryIsTaken) {
  // 32767 × 2049 pixels of 4 bytes are just over 256 MiB; the file has 8 MiB.
  const std::vector<std::uint8_t> bomb = bmp1(32767, 2049);
  PixelPool pool;
  Picture pic;
  std::string reason;
  EXPECT_EQ(decodePicture(bomb, blit::PixelFormat{}, &pool, pic, reason), DDERR_TOOBIGSIZE);
  // 32767 × 2049 × 4 = 268558332. One row less would be 268427264 bytes, still under the limit of
  // 268435456, so this is the smallest height refused at that width.
  EXPECT_NE(reason.find("size 32767x2049 needs 268558332 bytes, more than the 256 MiB a surface may have"),
            std::string::npos)
      << reason;
  EXPECT_TRUE(pic.words.empty());
  // Neither a buffer still held by `pic` nor one kept for reuse is left in the pool.
  EXPECT_EQ(pool.freeBuffers() + pool.buffersInUse(), 0u);
  // Within the cap the same kind of file is a picture.
  ASSERT_EQ(decodePicture(bmp1(40, 3), blit::PixelFormat{}, &pool, pic, reason), S_OK) << reason;
  EXPECT_EQ(pic.width, 40);
}

// Where the pixels' memory cannot be had (here, in a child held to a little
// more address space than it has), the picture is DDERR_OUTOFMEMORY, not a
// picture without pixels.
TEST(DecodePicture, NoMemoryForThePixelsIsOutOfMemory) {
  // 8192 × 8000 pixels of 4 bytes are 250 MiB, under the cap; the file has 8 MB.
  const std::vector<std::uint8_t> file = bmp1(8192, 8000);
  EXPECT_EXIT(
      {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = rlim_t(test::procStatus(getpid(), "VmSize:")) * 1024 + (rlim_t(64) << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
        PixelPool pool;
        Picture pic;
        std::string reason;
        const HRESULT hr = decodePicture(file, blit::PixelFormat{}, &pool, pic, reason);
        std::fprintf(stderr, "%s\n", reason.c_str());
        std::_Exit(hr == DDERR_OUTOFMEMORY && pic.words.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "no memory for a 8192x8000 picture");
}

TEST(DecodePicture, BadFilesGiveTheDecodersReason) {
  std::vector<std::uint8_t> lying = dx7test::makeBmp(2, 2, {0, 0, 0, 0});
  // Width and height are little-endian at offsets 18 and 22, so 0x30, 0x75 reads as 0x7530 =
  // 30000. The upper two bytes of each are already zero. Such a picture would also exceed the
  // surface limit, yet INVALIDPARAMS is expected: the missing pixel data is reported ahead of the
  // size, unlike for the file above, which really holds its pixels.
  lying[18] = 0x30;  // claims 30000 × 30000 pixels in a 70-byte file
  lying[19] = 0x75;
  lying[22] = 0x30;
  lying[23] = 0x75;
  std::vector<std::uint8_t> garbage = {'B', 'M', 1, 2, 3};
  std::vector<std::uint8_t> notBmp = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const auto* v : {&lying, &garbage, &notBmp}) {
    Picture pic;
    std::string reason;
    EXPECT_EQ(decodePicture(bytesOf(*v), blit::PixelFormat{}, pic, reason), DDERR_INVALIDPARAMS);
    EXPECT_FALSE(reason.empty());
    EXPECT_TRUE(pic.words.empty());
  }
}

// loadPicture, which reads a large file through a window into the decoder
// and a small one whole, gives what readFile and decodePicture give: the
// same pixels in either format, the same statuses and reasons.
TEST(LoadPicture, GivesWhatReadingWholeAndDecodingGives) {
  dx7test::TempDir dir;
  // 1600 × 1400 pixels of 4 bytes: a file of over kWholeFileBytes.
  const std::vector<std::uint8_t> large = dx7test::makeBmp(1600, 1400, dx7test::testPattern(1600, 1400));
  // Guards the test itself: were the threshold raised above this size, the large cases would
  // quietly take the whole-file way and the window would go untested.
  ASSERT_GT(large.size(), kWholeFileBytes);
  std::vector<std::uint8_t> cut = large, lying = large, notBmp(large.size(), 7);
  // A row is 1600 × 4 = 6400 bytes, so the cut leaves just the last stored row incomplete, and the
  // shortage shows only near the end of the file.
  cut.resize(cut.size() - 5000);
  lying[2] = 'x';  // bfSize is not believed
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"small", dx7test::makeBmp(40, 30, dx7test::testPattern(40, 30))},
      {"large", large},
      {"large, bfSize wrong", lying},
      {"large, cut short", cut},
      {"large, not a BMP", notBmp},
      {"small, not a BMP", {'G', 'I', 'F', '8', '9', 'a'}},
  };
  const blit::PixelFormat formats[] = {blit::PixelFormat{}, blit::PixelFormat{2, 0xF800, 0x07E0, 0x001F}};
  // Shared by all the loads below, good and refused, large and small, so that bytes or pixels left
  // over from an earlier picture would show up as a difference.
  ReadBuffer window;
  PixelPool pool;
  for (const auto& c : cases)
    for (const blit::PixelFormat& format : formats) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(format.bytesPerPixel) + " bytes a pixel");
      const std::string path = dir.file("picture.bmp");
      dx7test::writeFile(path, c.bytes);
      FileBytes whole;
      Picture want, got;
      std::string wantReason, gotReason;
      // Succeeds for the broken pictures too, since readFile does not judge the content; the
      // refusals come from decoding.
      ASSERT_EQ(readFile(path, whole, wantReason), S_OK) << wantReason;
      const HRESULT wantStatus = decodePicture(whole, format, want, wantReason);
      EXPECT_EQ(loadPicture(path, format, window, &pool, got, gotReason), wantStatus);
      EXPECT_EQ(gotReason, wantReason);
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.height, want.height);
      // The form with four iterators compares the lengths as well, so a refused picture must leave
      // `got` as empty as `want`.
      EXPECT_TRUE(std::equal(got.words.begin(), got.words.end(), want.words.begin(), want.words.end()));
    }
}

// A read that fails part way through the file ends the load with the
// read's error and how far the file was read, whether it is read whole (a
// small file) or through the window into the decoder (a large one).
TEST(LoadPicture, AReadThatFailsPartWayIsTheFailure) {
  dx7test::TempDir dir;
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::size_t piece;
    int goodReads;
  } cases[] = {
      {"small, read whole", dx7test::makeBmp(40, 30, dx7test::testPattern(40, 30)), 1000, 2},
      {"large, read through the window", dx7test::makeBmp(1600, 1400, dx7test::testPattern(1600, 1400)),
       std::size_t(1) << 20, 3},
  };
  ReadBuffer window;
  PixelPool pool;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("picture.bmp");
    dx7test::writeFile(path, c.bytes);
    Picture pic;
    std::string reason;
    dx7test::FailingReads reads(c.piece, c.goodReads);
    EXPECT_EQ(loadPicture(path, blit::PixelFormat{}, window, &pool, pic, reason), DDERR_INVALIDPARAMS);
    EXPECT_GT(reads.given(), 0u);
    EXPECT_LT(reads.given(), c.bytes.size());
    EXPECT_EQ(reason, "reading failed after " + std::to_string(reads.given()) + " bytes: Input/output error");
    EXPECT_TRUE(pic.words.empty());
    EXPECT_EQ(pool.buffersInUse(), 0u);
  }
}

// A large file emptied after it was measured (its reads find the end at
// once) is refused as empty, not as a picture cut short.
TEST(LoadPicture, ALargeFileThatReadsNothingIsEmpty) {
  dx7test::TempDir dir;
  const std::string path = dir.file("picture.bmp");
  dx7test::writeFile(path, dx7test::makeBmp(1600, 1400, dx7test::testPattern(1600, 1400)));
  struct Restore {
    FileCalls saved;
    ~Restore() { fileCalls() = saved; }
  } restore{fileCalls()};
  fileCalls().read = [](int, void*, std::size_t) -> ssize_t { return 0; };
  ReadBuffer window;
  PixelPool pool;
  Picture pic;
  std::string reason;
  EXPECT_EQ(loadPicture(path, blit::PixelFormat{}, window, &pool, pic, reason), DDERR_INVALIDPARAMS);
  EXPECT_EQ(reason, "the file is empty");
  EXPECT_TRUE(pic.words.empty());
}

// Where /proc is not mounted, the file checked is opened again by its path
// and read only if that open finds the same file: what was put in its
// place meanwhile (another file, a FIFO, nothing) is refused.
TEST(LoadPicture, WithoutProcThePathIsOpenedAgainAndMustBeTheFileChecked) {
  static dx7test::TempDir dir;
  static void (*swap)() = nullptr;
  static int procOpens = 0;
  struct Restore {
    FileCalls saved;
    ~Restore() { fileCalls() = saved; }
  } restore{fileCalls()};
  fileCalls().open = [](const char* path, int flags) {
    if (std::string_view(path).starts_with("/proc/")) {
      ++procOpens;
      if (swap) swap();
      errno = ENOENT;
      return -1;
    }
    return ::open(path, flags);
  };
  const std::vector<std::uint32_t> px = dx7test::testPattern(4, 3);
  const std::string path = dir.file("picture.bmp");
  const struct {
    const char* name;
    void (*swap)();
    HRESULT status;
    const char* reason;
  } cases[] = {
      {"the same file", nullptr, S_OK, ""},
      {"another file moved in",
       [] {
         dx7test::writeFile(dir.file("other"), dx7test::makeBmp(4, 3, dx7test::testPattern(4, 3)));
         ::rename(dir.file("other").c_str(), dir.file("picture.bmp").c_str());
       },
       DDERR_INVALIDPARAMS, "the file was replaced while it was being opened"},
      {"a FIFO moved in",
       [] {
         ::mkfifo(dir.file("fifo").c_str(), 0600);
         ::rename(dir.file("fifo").c_str(), dir.file("picture.bmp").c_str());
       },
       DDERR_INVALIDPARAMS, "the file was replaced while it was being opened"},
      {"the file removed", [] { ::unlink(dir.file("picture.bmp").c_str()); }, DDERR_NOTFOUND,
       "No such file or directory"},
  };
  ReadBuffer window;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path.c_str());  // the last case's FIFO would hold the writer
    dx7test::writeFile(path, dx7test::makeBmp(4, 3, px));
    swap = c.swap;
    procOpens = 0;
    Picture pic;
    std::string reason;
    EXPECT_EQ(loadPicture(path, blit::PixelFormat{}, window, nullptr, pic, reason), c.status);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(procOpens, 1);
    if (c.status == S_OK) {
      EXPECT_EQ(pic.words, px);
    }
  }
}

// The file checks are readFile's.
TEST(LoadPicture, RefusesWhatReadFileRefuses) {
  dx7test::TempDir dir;
  dx7test::writeFile(dir.file("empty"), {});
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  ReadBuffer window;
  for (const std::string& path : {dir.file("missing.bmp"), dir.file("sub"), dir.file("empty"), std::string("/dev/zero")}) {
    FileBytes bytes;
    Picture pic;
    std::string want, got;
    // The expected status and reason come from readFile itself rather than from a table, so the
    // two functions cannot drift apart unnoticed. Each call writes its own string, so it does not
    // matter which of them runs first.
    EXPECT_EQ(loadPicture(path, blit::PixelFormat{}, window, nullptr, pic, got), readFile(path, bytes, want)) << path;
    EXPECT_EQ(got, want) << path;
  }
}

}  // namespace
