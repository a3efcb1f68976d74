// The parts of one repaint alone (parts.h).

#include "bench/program/parts.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "bench/support/desk.h"
#include "bench/support/pictures.h"
#include "platform/blit/blit.h"
#include "platform/dx7/picture.h"
#include "platform/dx7/present.h"
#include "tests/support/picture_files.h"
#include "tests/support/proc.h"

namespace bench {

namespace {

struct PartsWorld {
  pid_t server = -1;
  Display* dpy = nullptr;  // the parts' own connection
  Window window = None;
};
PartsWorld* gParts = nullptr;  // set while the parts run; Google Benchmark's functions take no context

// CPU time of this thread plus the X server's, in seconds, from `start`.
struct CpuClock {
  std::uint64_t self = 0, server = 0;
  static std::uint64_t threadNs() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::uint64_t(t.tv_sec) * 1000000000u + std::uint64_t(t.tv_nsec);
  }
  // The server's clock is read first and this thread's last, so that
  // reading /proc for the server is on neither clock.
  void start() {
    server = test::threadsCpuNs(gParts->server);
    self = threadNs();
  }
  std::pair<double, double> stop() const {
    return {double(threadNs() - self) * 1e-9, double(test::threadsCpuNs(gParts->server) - server) * 1e-9};
  }
};

const blit::PixelFormat kXrgb{4, 0x00FF0000, 0x0000FF00, 0x000000FF};

// The last-level cache's size, from sysfs (32 MiB when it cannot be read).
std::size_t lastLevelCacheBytes() {
  std::size_t best = 0;
  for (int i = 0; i < 8; ++i) {
    std::ifstream in("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/size");
    std::string size;
    if (!(in >> size) || size.empty()) continue;
    std::size_t n = std::size_t(std::atoll(size.c_str()));
    if (size.back() == 'K') n <<= 10;
    else if (size.back() == 'M') n <<= 20;
    best = std::max(best, n);
  }
  return best ? best : std::size_t(32) << 20;
}

// Twice the last-level cache, read from sysfs once.
std::size_t sweepBytes() {
  static const std::size_t bytes = 2 * lastLevelCacheBytes();
  return bytes;
}

// Evicts the part's data from every cache level, as a repaint finds it
// after the program has slept: writes to a buffer of sweepBytes(), a byte
// a line. Called before each iteration's clock starts.
void sweepCaches() {
  static std::vector<std::uint8_t> sweep(sweepBytes());
  static std::uint8_t round = 0;
  ++round;
  for (std::size_t i = 0; i < sweep.size(); i += 64) sweep[i] = std::uint8_t(sweep[i] + round);
  benchmark::DoNotOptimize(sweep.data());
  benchmark::ClobberMemory();
}

void partRead(benchmark::State& state, std::string path) {
  for (auto _ : state) {
    sweepCaches();
    CpuClock c;
    c.start();
    test::FileBytes bytes;
    std::string reason;
    if (com::failed(test::readFile(path, bytes, reason))) state.SkipWithError(reason.c_str());
    benchmark::DoNotOptimize(bytes.data.get());
    auto [self, server] = c.stop();
    state.SetIterationTime(self + server);
  }
}

void partDecode(benchmark::State& state, std::string path) {
  test::FileBytes bytes;
  std::string reason;
  if (com::failed(test::readFile(path, bytes, reason))) {
    state.SkipWithError(reason.c_str());
    return;
  }
  // As in the program: the root's pool hands each decode a kept buffer.
  dx7::detail::PixelPool pool;
  for (auto _ : state) {
    sweepCaches();
    CpuClock c;
    c.start();
    dx7::detail::Picture picture;
    if (com::failed(dx7::detail::decodePicture(bytes.span(), kXrgb, &pool, picture, reason)))
      state.SkipWithError(reason.c_str());
    benchmark::DoNotOptimize(picture.words.data());
    auto [self, server] = c.stop();
    state.SetIterationTime(self + server);
  }
}

void partStretch(benchmark::State& state, std::string path, int winW, int winH) {
  test::FileBytes bytes;
  dx7::detail::Picture picture;
  std::string reason;
  if (com::failed(test::readFile(path, bytes, reason)) ||
      com::failed(test::decodePicture(bytes, kXrgb, picture, reason))) {
    state.SkipWithError(reason.c_str());
    return;
  }
  std::vector<std::uint32_t> out(std::size_t(winW) * std::size_t(winH));
  const blit::View dst{reinterpret_cast<std::uint8_t*>(out.data()), winW, winH, std::ptrdiff_t(winW) * 4};
  const blit::Rect src{0, 0, picture.width, picture.height}, dest{0, 0, winW, winH};
  for (auto _ : state) {
    sweepCaches();
    CpuClock c;
    c.start();
    blit::stretch(picture.view(), src, dst, dest, dest, 4);
    benchmark::DoNotOptimize(out.data());
    auto [self, server] = c.stop();
    state.SetIterationTime(self + server);
  }
}

// One presentation of a window-sized image with the program's own Presenter
// (MIT-SHM), into a mapped window of that size, waited for with XSync.
void partPresent(benchmark::State& state, int winW, int winH) {
  Display* dpy = gParts->dpy;
  XMoveResizeWindow(dpy, gParts->window, (kScreenW - winW) / 2, (kScreenH - winH) / 2, unsigned(winW),
                    unsigned(winH));
  XMapRaised(dpy, gParts->window);
  XSync(dpy, False);
  const int screen = DefaultScreen(dpy);
  dx7::detail::Presenter presenter(dpy, XGetXCBConnection(dpy), xcb_window_t(RootWindow(dpy, screen)),
                                   DefaultDepth(dpy, screen), kXrgb, true, std::size_t(kScreenW) * kScreenH * 4);
  GC gc = XCreateGC(dpy, gParts->window, 0, nullptr);
  blit::View image;
  std::string reason;
  for (auto _ : state) {
    sweepCaches();
    CpuClock c;
    c.start();
    if (com::failed(presenter.buffer(winW, winH, image, reason))) state.SkipWithError(reason.c_str());
    presenter.put(xcb_drawable_t(gParts->window), xcb_gcontext_t(XGContextFromGC(gc)), 0, 0);
    XSync(dpy, False);
    auto [self, server] = c.stop();
    state.counters["server_ms"] += server * 1e3;
    state.SetIterationTime(self + server);
  }
  state.counters["server_ms"] /= double(state.iterations());
  state.counters["shm"] = presenter.usingShm() ? 1 : 0;
  presenter.release();
  XFreeGC(dpy, gc);
  XUnmapWindow(dpy, gParts->window);
  XSync(dpy, False);
}

// Keeps the mean manual time of every part by name, and prints as usual.
class PartsReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        ms[r.run_name.function_name] = r.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  PartTimes ms;
};

}  // namespace

bool runParts(const std::string& display, pid_t server, const std::vector<int>& cases,
              const std::vector<std::string>& picturePaths, PartTimes& times) {
  PartsWorld parts;
  parts.server = server;
  parts.dpy = XOpenDisplay(display.c_str());
  if (!parts.dpy) return false;
  parts.window = bareWindow(parts.dpy, 0, 0, 16, 16);
  gParts = &parts;
  for (int k : cases) {
    const Case& c = kCases[k];
    const std::string& path = picturePaths[std::size_t(k)];
    const std::string tag = "/" + std::to_string(k);
    benchmark::RegisterBenchmark(("Read" + tag).c_str(), partRead, path)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Decode" + tag).c_str(), partDecode, path)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Stretch" + tag).c_str(), partStretch, path, c.winW, c.winH)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Present" + tag).c_str(), partPresent, c.winW, c.winH)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  PartsReporter reporter;
  std::printf("Parts of one repaint, alone and cold (time = CPU of this thread + the X server's; before each "
              "iteration, off the clock, a %zu MiB buffer is written: twice the last-level cache); /N is case N:\n",
              sweepBytes() >> 20);
  for (int k : cases) std::printf("  case %d: %s\n", k, kCases[k].name);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  gParts = nullptr;
  XDestroyWindow(parts.dpy, parts.window);
  XCloseDisplay(parts.dpy);
  times = reporter.ms;
  return true;
}

}  // namespace bench
