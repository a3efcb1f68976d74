// The DirectX 7 objects' own rules against a private Xvfb: the device's
// call rules and failures as statuses with one stderr line, surfaces made
// from files, and no shared memory left behind when the objects go or the
// process is killed.

#include <algorithm>
#include <functional>

#include "tests/dx7/x11_fixture.h"
#include "tests/support/wait.h"

namespace {

using namespace dx7x;

// ---- The calls' own rules ----------------------------------------------------

// The calls in order, each on what the ones before it made: its status and,
// when it fails, its one line on stderr (the start of it), or no line.
TEST_F(X11Test, DeviceRules) {
  Window win = window(10, 10, 20, 20);
  auto root = com::create<DirectX7>(kDirectX7Class);
  Ptr<DirectDraw7> device;
  Ptr<DirectDrawSurface7> primary, second, image;
  Ptr<DirectDrawClipper> clipper;
  DDSURFACEDESC2 primaryDesc;
  primaryDesc.lFlags = DDSD_CAPS;
  primaryDesc.ddsCaps.lCaps = DDSCAPS_PRIMARYSURFACE;
  DDSURFACEDESC2 plain;
  plain.lFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  plain.ddsCaps.lCaps = DDSCAPS_OFFSCREENPLAIN;
  plain.lWidth = 8;
  plain.lHeight = 6;
  RECT dest{10, 10, 30, 30}, src{0, 0, 8, 6}, outside{0, 0, 9, 6}, empty{10, 10, 10, 30};
  // Blt's returned number, which steps passing it check against the status.
  std::int32_t number = 0;
  const auto blt = [&](DirectDrawSurface7* onto, RECT& to, DirectDrawSurface7* from, RECT& rect, std::int32_t flags) {
    number = 12345;
    const HRESULT hr = onto->Blt(to, from, rect, flags, &number);
    EXPECT_EQ(number, hr) << "the returned number";
    return hr;
  };
  const struct Step {
    const char* what;
    std::function<HRESULT()> call;
    HRESULT status;
    std::string line;  // after "brackenfell: " (statuses by name: DDERR_UNSUPPORTED is E_NOTIMPL); empty for success
  } steps[] = {
      {"an unknown driver",
       [&] {
         const HRESULT hr = root->DirectDrawCreate(u"display2", device.put());
         EXPECT_FALSE(device);
         return hr;
       },
       DDERR_INVALIDDIRECTDRAWGUID, "DirectDrawCreate: DDERR_INVALIDDIRECTDRAWGUID: driver \"display2\""},
      {"the X display", [&] { return root->DirectDrawCreate(u"", device.put()); }, S_OK, ""},
      {"a primary before the cooperative level", [&] { return device->CreateSurface(primaryDesc, primary.put()); },
       DDERR_NOCOOPERATIVELEVELSET, "CreateSurface: DDERR_NOCOOPERATIVELEVELSET: "},
      {"full-screen exclusive",
       [&] { return device->SetCooperativeLevel(HWND(win), DDSCL_FULLSCREEN | DDSCL_EXCLUSIVE); }, DDERR_INVALIDPARAMS,
       "SetCooperativeLevel: E_INVALIDARG: level 0x11 is not supported"},
      {"windowed", [&] { return device->SetCooperativeLevel(HWND(win), DDSCL_NORMAL); }, S_OK, ""},
      {"the primary", [&] { return device->CreateSurface(primaryDesc, primary.put()); }, S_OK, ""},
      {"a second primary",
       [&] {
         const HRESULT hr = device->CreateSurface(primaryDesc, second.put());
         EXPECT_FALSE(second);
         return hr;
       },
       DDERR_PRIMARYSURFACEALREADYEXISTS, "CreateSurface: DDERR_PRIMARYSURFACEALREADYEXISTS: "},
      {"a primary once the first is gone",
       [&] {
         primary = nullptr;
         return device->CreateSurface(primaryDesc, primary.put());
       },
       S_OK, ""},
      {"a clipper with flags", [&] { return device->CreateClipper(1, clipper.put()); }, DDERR_INVALIDPARAMS,
       "CreateClipper: E_INVALIDARG: flags 0x1 are not supported"},
      {"a clipper", [&] { return device->CreateClipper(0, clipper.put()); }, S_OK, ""},
      {"the clipper bound", [&] { return primary->SetClipper(clipper.get()); }, S_OK, ""},
      {"an off-screen surface", [&] { return device->CreateSurface(plain, image.put()); }, S_OK, ""},
      {"a blit through a clipper with no window",
       [&] { return blt(primary.get(), dest, image.get(), src, DDBLT_WAIT); }, DDERR_NOCLIPLIST,
       "Blt: DDERR_NOCLIPLIST: the clipper has no window"},
      {"the clipper's window", [&] { return clipper->SetHWnd(HWND(win)); }, S_OK, ""},
      {"a source rectangle past the surface",
       [&] { return blt(primary.get(), dest, image.get(), outside, DDBLT_WAIT); }, DDERR_INVALIDRECT,
       "Blt: DDERR_INVALIDRECT: source rectangle (0, 0)-(9, 6)"},
      {"an empty destination", [&] { return blt(primary.get(), empty, image.get(), src, DDBLT_WAIT); }, S_OK, ""},
      {"a colour fill", [&] { return blt(primary.get(), dest, image.get(), src, 0x400); }, DDERR_UNSUPPORTED,
       "Blt: E_NOTIMPL: flags 0x400 are not supported"},
      {"no source", [&] { return blt(primary.get(), dest, nullptr, src, DDBLT_WAIT); }, DDERR_INVALIDPARAMS,
       "Blt: E_INVALIDARG: no source surface"},
      {"the primary as the source", [&] { return blt(primary.get(), dest, primary.get(), src, DDBLT_WAIT); },
       DDERR_UNSUPPORTED, "Blt: E_NOTIMPL: the source is a primary surface"},
      {"onto an off-screen surface", [&] { return blt(image.get(), dest, image.get(), src, DDBLT_WAIT); },
       DDERR_UNSUPPORTED, "Blt: E_NOTIMPL: blits onto an off-screen surface"},
      {"the picture", [&] { return blt(primary.get(), dest, image.get(), src, DDBLT_WAIT); }, S_OK, ""},
      {"restoring", [&] { return device->RestoreAllSurfaces(); }, S_OK, ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    testing::internal::CaptureStderr();
    const HRESULT hr = step.call();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(hr, step.status);
    if (step.line.empty()) {
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(err.rfind("brackenfell: " + step.line, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}

// An 8-bit PseudoColor screen, whose one TrueColor visual is of 8 bits
// (3:3:2): the primary takes that visual's format, and the picture shows
// in a window of it in the nearest colours it has. The root, of the
// default visual, is no place for those pixels: a blit without a clipper
// is refused.
class Depth8Screen : public X11Test {
  test::XServerOptions options() const override { return screen(8); }
};

TEST_F(Depth8Screen, DrawsInTheNearestColoursOfItsTrueColorVisual) {
  XVisualInfo vi{};
  ASSERT_TRUE(XMatchVisualInfo(probe_, DefaultScreen(probe_), 8, TrueColor, &vi));
  XSetWindowAttributes a{};
  a.colormap = XCreateColormap(probe_, DefaultRootWindow(probe_), vi.visual, AllocNone);
  a.override_redirect = True;
  const int w = 19, h = 13;
  const Window win = XCreateWindow(probe_, DefaultRootWindow(probe_), 2, 3, w, h, 0, 8, InputOutput, vi.visual,
                                   CWColormap | CWBorderPixel | CWOverrideRedirect, &a);
  XMapWindow(probe_, win);
  XSync(probe_, False);
  Rig s = build(win);
  EXPECT_EQ(s.imageDesc.ddpfPixelFormat.lRGBBitCount, 8);
  EXPECT_EQ(blt(s, {2, 3, 2 + w, 3 + h}), S_OK);
  XImage* img = XGetImage(probe_, win, 0, 0, w, h, AllPlanes, ZPixmap);
  ASSERT_NE(img, nullptr);
  const test::Masks m{vi.red_mask, vi.green_mask, vi.blue_mask};
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t c = pattern_[std::size_t(dx7test::sourceIndex(y, h, kPicH) * kPicW +
                                                   dx7test::sourceIndex(x, w, kPicW))];
      if (XGetPixel(img, x, y) != m.nearest(c & 0xFFFFFF) && wrong++ == 0)
        ADD_FAILURE() << "at (" << x << ", " << y << ") got 0x" << hex(std::uint32_t(XGetPixel(img, x, y)))
                      << " want 0x" << hex(std::uint32_t(m.nearest(c & 0xFFFFFF)));
    }
  XDestroyImage(img);
  EXPECT_EQ(wrong, 0);

  ASSERT_EQ(s.primary->SetClipper(nullptr), S_OK);
  testing::internal::CaptureStderr();
  EXPECT_EQ(blt(s, {0, 0, w, h}), DDERR_UNSUPPORTED);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the root window is of another visual than the primary's"), std::string::npos) << err;
}

// ---- CreateSurfaceFromFile -----------------------------------------------------

class Depth16Screen : public X11Test {
  test::XServerOptions options() const override { return screen(16); }
};

TEST_F(Depth16Screen, SurfaceFromFileFillsTheDescription) {
  Rig s = build(window(0, 0, 10, 10));
  // A path with Windows separators, as the program forms it.
  std::u16string path = picture16();
  path[path.rfind(u'/')] = u'\\';
  DDSURFACEDESC2 d;
  d.lFlags = DDSD_CAPS;
  d.ddsCaps.lCaps = DDSCAPS_OFFSCREENPLAIN;
  d.lBackBufferCount = 77;  // left alone
  Ptr<DirectDrawSurface7> image;
  ASSERT_EQ(s.device->CreateSurfaceFromFile(path, d, image.put()), S_OK);
  EXPECT_EQ(d.lFlags, DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT);
  EXPECT_EQ(d.lWidth, kPicW);
  EXPECT_EQ(d.lHeight, kPicH);
  EXPECT_EQ(d.lBackBufferCount, 77);
  EXPECT_EQ(d.ddpfPixelFormat, kRgb565);
}

TEST_F(X11Test, SurfaceFromFileFailuresNameTheFileAndTheReason) {
  Rig s = build(window(0, 0, 10, 10));
  const std::string fifo = dir_.file("fifo.bmp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  dx7test::writeFile(dir_.file("empty.bmp"), {});
  dx7test::writeFile(dir_.file("bad.bmp"), {'B', 'M', 0, 0});
  struct Case {
    std::string path;
    HRESULT status;
    std::string status_name, reason;
  } cases[] = {
      {dir_.file("missing.bmp"), DDERR_NOTFOUND, "DDERR_NOTFOUND", "No such file or directory\n"},
      {dir_.path(), DDERR_INVALIDPARAMS, "E_INVALIDARG", "a directory, not a regular file\n"},
      {fifo, DDERR_INVALIDPARAMS, "E_INVALIDARG", "not a regular file\n"},
      {dir_.file("empty.bmp"), DDERR_INVALIDPARAMS, "E_INVALIDARG", "the file is empty\n"},
      {dir_.file("bad.bmp"), DDERR_INVALIDPARAMS, "E_INVALIDARG", ""},  // the decoder's words
  };
  for (const auto& c : cases) {
    DDSURFACEDESC2 d;
    d.lFlags = DDSD_CAPS;
    d.ddsCaps.lCaps = DDSCAPS_OFFSCREENPLAIN;
    Ptr<DirectDrawSurface7> image;
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.device->CreateSurfaceFromFile(std::u16string(c.path.begin(), c.path.end()), d, image.put()),
              c.status);
    std::string err = testing::internal::GetCapturedStderr();
    const std::string want = "brackenfell: CreateSurfaceFromFile: " + c.status_name + ": " + c.path + ": " + c.reason;
    EXPECT_EQ(err.rfind(want, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(image);
    EXPECT_EQ(d.lFlags, DDSD_CAPS);
  }
}

// A read of a large picture that fails part way, through the window into
// the decoder, is the call's failure in one line saying how far it came.
TEST_F(X11Test, SurfaceFromFileReadFailingPartWayIsReportedInOneLine) {
  Rig s = build(window(0, 0, 10, 10));
  const std::string path = dir_.file("large.bmp");
  dx7test::writeFile(path, dx7test::makeBmp(1600, 1400, dx7test::testPattern(1600, 1400)));
  DDSURFACEDESC2 d;
  d.lFlags = DDSD_CAPS;
  d.ddsCaps.lCaps = DDSCAPS_OFFSCREENPLAIN;
  Ptr<DirectDrawSurface7> image;
  dx7test::FailingReads reads(std::size_t(1) << 20, 3);
  testing::internal::CaptureStderr();
  EXPECT_EQ(s.device->CreateSurfaceFromFile(std::u16string(path.begin(), path.end()), d, image.put()),
            DDERR_INVALIDPARAMS);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "brackenfell: CreateSurfaceFromFile: E_INVALIDARG: " + path +
                                                        ": reading failed after " + std::to_string(reads.given()) +
                                                        " bytes: Input/output error\n");
  EXPECT_FALSE(image);
}

// ---- Shared memory lifetime --------------------------------------------------------

TEST_F(X11Test, OneSegmentReusedAcrossDevicesAndBlits) {
  Window win = window(10, 10, 200, 100);
  Rig s = build(win);
  RECT r;
  ASSERT_EQ(s.root->GetWindowRect(HWND(win), r), S_OK);
  for (int repaint = 0; repaint < 5; ++repaint) {
    // Every repaint builds a new device on the same root, as the program does.
    Rig next = build(win, s.root);
    ASSERT_EQ(blt(next, r), S_OK);
    ASSERT_EQ(blt(next, {r.Left, r.Top, r.Left + 50, r.Top + 20}), S_OK);  // smaller: same buffer
    s = next;
  }
  EXPECT_EQ(sharedBuffersOf(getpid()), 1);
  s = {};
  EXPECT_EQ(sharedBuffersOf(getpid()), 0);
}

TEST_F(X11Test, KilledProcessLeavesNoSegment) {
  Window win = window(10, 10, 64, 48);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child opens its own connection (the shared one is not open in the
    // parent), draws two pictures (the first goes through the socket, the
    // second makes the segment) and waits to be killed.
    Rig s = build(win);
    Rig next = build(win, s.root);
    RECT r{10, 10, 74, 58};
    char c = blt(s, r) == S_OK && blt(next, r) == S_OK ? 'R' : 'F';
    (void)!write(ready[1], &c, 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  EXPECT_EQ(c, 'R');
  EXPECT_EQ(sharedBuffersOf(child), 1);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The server lets go of it when it sees the connection close.
  auto held = [&] { return sharedBuffersOf(child) + test::memfdsMappedBy(server_->pid(), detail::kShmFdName); };
  EXPECT_TRUE(test::waitUntil([&] { return held() == 0; }, std::chrono::seconds(10))) << held() << " still held";
}

// A server in another IPC namespace that holds a segment with the id of ours
// attaches that one without complaint (it is readable by all, and we attach
// read-only). Both namespaces are new, so the first ids meet; the server is
// reached over TCP, so the buffer cannot go by descriptor. The blit of the
// second picture, the first to try a segment, must show the picture, not
// the other segment's bytes.
class ForeignSegmentScreen : public X11Test {
  test::XServerOptions options() const override {
    return screen(24, {"-listen", "tcp"}, true, "ipcmk -M 16777216 -p 0644");
  }
};

TEST_F(ForeignSegmentScreen, ASegmentOfAnotherNamespaceWithOurIdIsNeverShown) {
  const std::uint32_t grey = pixelOf(0xFF808080);
  Window win = window(20, 20, 64, 48, grey);
  const RECT r{20, 20, 84, 68};
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = 'U';  // no namespace of our own
    if (unshare(CLONE_NEWIPC) == 0) {
      setenv("DISPLAY", ("localhost" + server_->display()).c_str(), 1);
      Rig s = build(win);
      Rig next = build(win, s.root);
      c = blt(s, r) == S_OK && blt(next, r) == S_OK ? 'R' : 'F';
    }
    (void)!write(ready[1], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  char c = 0;
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(c, 'R');
  EXPECT_TRUE(screenShows(r, r, grey));
}

}  // namespace
