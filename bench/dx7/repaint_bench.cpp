// What one repaint of the program costs in the DirectDraw layer: the whole
// set-up (DirectDrawCreate, SetCooperativeLevel, CreateSurface,
// CreateSurfaceFromFile of a 1920×1080 bitmap, CreateClipper, SetHWnd,
// SetClipper) and the blit stretched into a 1280×720 window, then the parts
// on their own, and a new root's first frame in a window over the whole
// screen. Runs on a private Xvfb of the given depth (MIT-SHM as the server
// offers it), or on $DISPLAY without the test helpers.
//
//   build/bench/dx7/dx7_bench --benchmark_filter=Repaint

#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/registry.h"
#include "platform/dx7/dx7.h"
#include "platform/dx7/x11_classes.h"
#include "platform/x11/connection.h"
#include "platform/x11/windows.h"
#ifdef BF_BENCH_XVFB
#include "tests/support/sent.h"
#include "tests/support/xserver.h"
#endif

namespace {

using namespace dx7;
using com::Ptr;

constexpr int kPicW = 1920, kPicH = 1080, kWinW = 1280, kWinH = 720;

// A 24-bit bottom-up bitmap of a gradient, the usual kind of background.
std::vector<std::uint8_t> gradientBmp() {
  const std::uint32_t row = (kPicW * 3 + 3) & ~3u, data = row * kPicH;
  std::vector<std::uint8_t> out(54 + data);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, 54 + data);
  put32(10, 54);
  put32(14, 40);
  put32(18, kPicW);
  put32(22, kPicH);
  out[26] = 1;
  out[28] = 24;
  put32(34, data);
  for (int y = 0; y < kPicH; ++y)
    for (int x = 0; x < kPicW; ++x) {
      std::uint8_t* p = &out[54 + std::size_t(y) * row + std::size_t(x) * 3];
      p[0] = std::uint8_t(x * 255 / kPicW);
      p[1] = std::uint8_t(y * 255 / kPicH);
      p[2] = std::uint8_t((x + y) & 0xFF);
    }
  return out;
}

// The X server, the window and the picture file, made once per depth.
struct World {
#ifdef BF_BENCH_XVFB
  std::unique_ptr<test::XServer> server;
#endif
  Window window = 0;
  Window large = 0;  // over the whole screen, mapped only while a benchmark uses it
  std::string path;
  std::u16string path16;
  Ptr<DirectX7> root;

  bool open(int depth, bool shm) {
#ifdef BF_BENCH_XVFB
    test::XServerOptions o;
    o.width = 1920;
    o.height = 1080;
    o.depth = depth;
    if (!shm) o.extraArgs = {"-extension", "MIT-SHM"};
    server = std::make_unique<test::XServer>(o);
    if (!server->ok()) return false;
    server->exportDisplay();
#else
    (void)depth;
    (void)shm;
#endif
    Display* dpy = x11::display();
    if (!dpy) return false;
    // Made and registered as the run time makes picBox, so the layer finds
    // them from the connection's own record, not by asking the server.
    auto made = [dpy](int x, int y, int width, int height) {
      XSetWindowAttributes a{};
      a.event_mask = ExposureMask | StructureNotifyMask;
      Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), x, y, unsigned(width), unsigned(height), 0,
                               CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &a);
      x11::track(w, DefaultRootWindow(dpy), x, y, width, height, 0);
      return w;
    };
    window = made(100, 100, kWinW, kWinH);
    XMapWindow(dpy, window);
    const int n = DefaultScreen(dpy);
    large = made(0, 0, DisplayWidth(dpy, n), DisplayHeight(dpy, n));
    XSync(dpy, False);
    path = "/tmp/bf-dx7-bench-" + std::to_string(getpid()) + ".bmp";
    std::vector<std::uint8_t> bmp = gradientBmp();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fwrite(bmp.data(), 1, bmp.size(), f);
    std::fclose(f);
    path16.assign(path.begin(), path.end());
    dx7::registerX11Classes();
    root = com::create<DirectX7>(kDirectX7Class);
    return true;
  }
  ~World() {
    root = nullptr;
    if (!path.empty()) std::remove(path.c_str());
    x11::close();
  }
};

// A surface description asking only for these capabilities.
DDSURFACEDESC2 capsDesc(std::int32_t caps) {
  DDSURFACEDESC2 d;
  d.lFlags = DDSD_CAPS;
  d.ddsCaps.lCaps = caps;
  return d;
}

// The program's set-up and presentation of one repaint.
struct Repaint {
  Ptr<DirectDraw7> device;
  Ptr<DirectDrawSurface7> primary, image;
  Ptr<DirectDrawClipper> clipper;
  DDSURFACEDESC2 screenDesc = capsDesc(DDSCAPS_PRIMARYSURFACE), imageDesc = capsDesc(DDSCAPS_OFFSCREENPLAIN);

  // The calls in the program's order, on the world's root and window unless
  // told others; without the image, all but the file.
  bool init(World& w, bool withImage = true) { return init(w, w.root.get(), w.window, withImage); }
  bool init(World& w, DirectX7* root, Window window, bool withImage = true) {
    HWND hwnd = HWND(window);
    target = window;
    return succeeded(root->DirectDrawCreate(u"", device.put())) &&
           succeeded(device->SetCooperativeLevel(hwnd, DDSCL_NORMAL)) &&
           succeeded(device->CreateSurface(screenDesc, primary.put())) &&
           (!withImage || succeeded(device->CreateSurfaceFromFile(w.path16, imageDesc, image.put()))) &&
           succeeded(device->CreateClipper(0, clipper.put())) && succeeded(clipper->SetHWnd(hwnd)) &&
           succeeded(primary->SetClipper(clipper.get()));
  }
  bool blt(World& w) {
    RECT dest, src{0, 0, imageDesc.lWidth, imageDesc.lHeight};
    return succeeded(w.root->GetWindowRect(HWND(target), dest)) &&
           succeeded(primary->Blt(dest, image.get(), src, DDBLT_WAIT, nullptr));
  }
  Window target = 0;
};

// The world of the last depth asked for; made again when another is asked
// for, and ended by main() before the X layer's own state goes at exit.
std::unique_ptr<World> gWorld;
int gWorldKey = -1;

// The world for this depth and MIT-SHM choice, or nullptr (the benchmark
// then skipped) when it cannot be made.
World* worldFor(benchmark::State& state, int depth, bool shm) {
  const int want = depth * 2 + (shm ? 1 : 0);
  if (gWorldKey != want) {
    gWorld.reset();
    gWorld = std::make_unique<World>();
    gWorldKey = want;
    if (!gWorld->open(depth, shm)) gWorld.reset();
  }
  if (!gWorld) state.SkipWithError("no X server");
  return gWorld.get();
}

// The world and a repaint set up in it, done before the timed loop; false
// (the benchmark then skipped) when either fails.
bool setUp(benchmark::State& state, World*& w, Repaint& r, int depth, bool shm) {
  w = worldFor(state, depth, shm);
  if (!w) return false;
  if (r.init(*w)) return true;
  state.SkipWithError("set-up failed");
  return false;
}

// The whole repaint: a fresh set-up, presented twice as the Paint handler
// does. With the test helpers, also what it sends to the server, in frames
// (the window's pixels).
void BM_Repaint(benchmark::State& state) {
  World* w = worldFor(state, int(state.range(0)), state.range(1) != 0);
  if (!w) return;
#ifdef BF_BENCH_XVFB
  test::SentBytes sent(x11::display());
#endif
  for (auto _ : state) {
    Repaint r;
    if (!r.init(*w) || !r.blt(*w) || !r.blt(*w)) {
      state.SkipWithError("a call failed");
      break;
    }
  }
#ifdef BF_BENCH_XVFB
  const double frame = double(kWinW) * kWinH * (state.range(0) > 16 ? 4 : 2);
  state.counters["frames_sent"] = double(sent.take()) / frame / double(state.iterations());
#endif
}
BENCHMARK(BM_Repaint)->ArgNames({"depth", "shm"})->Args({24, 1})->Args({24, 0})->Args({16, 1})->Unit(benchmark::kMillisecond);

// One stretched blit of the picture into the window.
void BM_Blt(benchmark::State& state) {
  World* w = nullptr;
  Repaint r;
  if (!setUp(state, w, r, int(state.range(0)), state.range(1) != 0)) return;
  for (auto _ : state)
    if (!r.blt(*w)) {
      state.SkipWithError("Blt failed");
      break;
    }
  state.SetItemsProcessed(state.iterations() * kWinW * kWinH);
}
BENCHMARK(BM_Blt)->ArgNames({"depth", "shm"})->Args({24, 1})->Args({24, 0})->Args({16, 1})->Unit(benchmark::kMillisecond);

// A new root's first blit, or first repaint's two, into a window over the
// whole screen: what the first frame costs, the presentation buffer made
// from nothing (the set-up before it and the root's end after it are not
// timed).
void BM_FirstFrame(benchmark::State& state) {
  World* w = worldFor(state, 24, state.range(0) != 0);
  const bool twice = state.range(1) == 2;
  if (!w) return;
  Display* dpy = x11::display();
  XMapWindow(dpy, w->large);
  XSync(dpy, False);
  for (auto _ : state) {
    state.PauseTiming();
    Ptr<DirectX7> root = com::create<DirectX7>(kDirectX7Class);
    auto r = std::make_unique<Repaint>();
    bool ok = r->init(*w, root.get(), w->large);
    state.ResumeTiming();
    ok = ok && r->blt(*w) && (!twice || r->blt(*w));
    state.PauseTiming();
    r.reset();
    root = nullptr;
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("a call failed");
      break;
    }
  }
  XUnmapWindow(dpy, w->large);
  XSync(dpy, False);
}
BENCHMARK(BM_FirstFrame)
    ->ArgNames({"shm", "blits"})
    ->ArgsProduct({{1, 0}, {1, 2}})
    ->Unit(benchmark::kMillisecond);

// Reading, decoding and converting the 1920×1080 file.
void BM_CreateSurfaceFromFile(benchmark::State& state) {
  World* w = nullptr;
  Repaint r;
  if (!setUp(state, w, r, int(state.range(0)), true)) return;
  for (auto _ : state) {
    DDSURFACEDESC2 d = capsDesc(DDSCAPS_OFFSCREENPLAIN);
    Ptr<DirectDrawSurface7> image;
    if (failed(r.device->CreateSurfaceFromFile(w->path16, d, image.put()))) {
      state.SkipWithError("CreateSurfaceFromFile failed");
      break;
    }
  }
}
BENCHMARK(BM_CreateSurfaceFromFile)->ArgNames({"depth"})->Arg(24)->Arg(16)->Unit(benchmark::kMillisecond);

// The set-up without the file: what DirectDrawCreate and the small calls cost.
void BM_DeviceAndClipper(benchmark::State& state) {
  World* w = worldFor(state, 24, true);
  if (!w) return;
  for (auto _ : state) {
    Repaint r;
    if (!r.init(*w, false)) {
      state.SkipWithError("a call failed");
      break;
    }
  }
}
BENCHMARK(BM_DeviceAndClipper)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gWorld.reset();  // while the X layer it closes is still there
  return 0;
}
