// The whole-program benchmark. On one private Xvfb (1920×1080×24) it runs
// the real program and two peers, feh (which caches the picture) and
// sdl_peer (which, like us, loads the file on every expose), for four
// pictures, and measures for each:
//   first frame   process start to the first correct frame, polled from a
//                 second client (median and minimum over --runs starts)
//   per repaint   CPU time of the program and of the X server over
//                 --repaints exposures, each waited for (marker pixel back,
//                 then the program idle again) so none are coalesced
//   peak RSS      VmHWM after the repaints
//   idle          context switches and CPU time over --idle seconds
// Before that, Google Benchmark measures the parts of one repaint alone on
// the same server: reading the file, decoding it, one stretch and one
// presentation, each as CPU time of this process plus the X server's. The
// closing table sets the figures against each other.
//
// This process is the window manager of the server (SubstructureRedirect on
// the root): every top-level window is given the case's window size,
// centred, when it asks to be mapped, so all three programs start in the
// same window without racing a resize. It never sets
// _NET_SUPPORTING_WM_CHECK, so the program waits for no frame extents.
//
//   build-perf/bench/program/program_bench [--runs=N] [--repaints=N] [--idle=S]
//                                          [--cases=0,1,2,3] [--programs=brackenfell,feh,sdl_peer]
//                                          [--benchmark_...]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/blit/blit.h"
#include "platform/dx7/picture.h"
#include "platform/dx7/present.h"
#include "tests/app/program.h"
#include "tests/support/xclient.h"
#include "tests/support/xserver.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kScreenW = 1920, kScreenH = 1080;
constexpr int kBlocksX = 16, kBlocksY = 9;  // the pictures are a grid of flat-centred blocks
constexpr std::uint32_t kMarker = 0xFF00FF;  // a colour no picture has

// ---- The pictures ----------------------------------------------------------

enum class Kind { rgb24, pal8, rle8 };

struct Case {
  const char* name;
  int picW, picH, winW, winH;
  Kind kind;
};

constexpr Case kCases[] = {
    {"24-bit 1920x1080 in 1280x720", 1920, 1080, 1280, 720, Kind::rgb24},
    {"8-bit 1920x1080 in 1280x720", 1920, 1080, 1280, 720, Kind::pal8},
    {"RLE8 1920x1080 in 1280x720", 1920, 1080, 1280, 720, Kind::rle8},
    {"24-bit 320x240 in 1920x1080", 320, 240, 1920, 1080, Kind::rgb24},
};

// 256 colours: 144 block colours, then 112 texture colours; none is the marker.
std::vector<std::uint32_t> palette() {
  std::vector<std::uint32_t> p;
  for (int by = 0; by < kBlocksY; ++by)
    for (int bx = 0; bx < kBlocksX; ++bx)
      p.push_back(std::uint32_t(16 * bx + 8) << 16 | std::uint32_t(28 * by + 8) << 8 |
                  std::uint32_t(255 - 12 * bx - 5 * by));
  for (int i = 0; p.size() < 256; ++i)
    p.push_back(std::uint32_t((i * 37) & 0x7F) << 16 | std::uint32_t((i * 91) & 0xFF) << 8 | std::uint32_t(i * 2));
  return p;
}

// Palette index of a picture pixel: the block's colour over the middle half
// of each block (what the checks sample), a texture of short runs elsewhere,
// so that RLE8 has both long runs and short ones to decode.
std::uint8_t pictureIndex(int x, int y, int w, int h) {
  const int bx = x * kBlocksX / w, by = y * kBlocksY / h;
  const int x0 = bx * w / kBlocksX, x1 = (bx + 1) * w / kBlocksX;
  const int y0 = by * h / kBlocksY, y1 = (by + 1) * h / kBlocksY;
  const bool centre = 4 * (x - x0) >= (x1 - x0) && 4 * (x1 - x) > (x1 - x0) && 4 * (y - y0) >= (y1 - y0) &&
                      4 * (y1 - y) > (y1 - y0);
  if (centre) return std::uint8_t(by * kBlocksX + bx);
  return std::uint8_t(144 + ((x / 3) * 7 + (y / 2) * 13) % 112);
}

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v);
  b[at + 1] = std::uint8_t(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// One row of palette indices as RLE8: runs of 3 or more as repeats, the
// rest in absolute mode (3 to 255 bytes, padded to even) or as short repeats.
void rleRow(const std::uint8_t* row, int w, std::vector<std::uint8_t>& out) {
  int x = 0;
  while (x < w) {
    int run = 1;
    while (x + run < w && run < 255 && row[x + run] == row[x]) ++run;
    if (run >= 3) {
      out.insert(out.end(), {std::uint8_t(run), row[x]});
      x += run;
      continue;
    }
    // Literal stretch up to the next run of 3.
    int n = 0;
    while (x + n < w && n < 255) {
      if (x + n + 2 < w && row[x + n] == row[x + n + 1] && row[x + n] == row[x + n + 2]) break;
      ++n;
    }
    if (n < 3) {
      for (int i = 0; i < n; ++i) out.insert(out.end(), {1, row[x + i]});
    } else {
      out.insert(out.end(), {0, std::uint8_t(n)});
      out.insert(out.end(), row + x, row + x + n);
      if (n & 1) out.push_back(0);
    }
    x += n;
  }
  out.insert(out.end(), {0, 0});
}

std::vector<std::uint8_t> makeRle8(int w, int h, const std::vector<std::uint32_t>& pal) {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> row(std::size_t(w), 0);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) row[std::size_t(x)] = pictureIndex(x, y, w, h);
    rleRow(row.data(), w, data);
  }
  data.back() = 1;  // the last end of line becomes end of bitmap
  const std::uint32_t offset = 54 + 4 * std::uint32_t(pal.size());
  std::vector<std::uint8_t> b(offset, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, offset + std::uint32_t(data.size()));
  put32(b, 10, offset);
  put32(b, 14, 40);
  put32(b, 18, std::uint32_t(w));
  put32(b, 22, std::uint32_t(h));
  put16(b, 26, 1);
  put16(b, 28, 8);
  put32(b, 30, 1);  // BI_RLE8
  put32(b, 34, std::uint32_t(data.size()));
  put32(b, 46, std::uint32_t(pal.size()));
  for (std::size_t i = 0; i < pal.size(); ++i) put32(b, 54 + 4 * i, pal[i]);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

std::vector<std::uint8_t> makePicture(const Case& c) {
  const std::vector<std::uint32_t> pal = palette();
  switch (c.kind) {
    case Kind::rgb24:
      return test::makeBmp24(c.picW, c.picH, [&](int x, int y) { return pal[pictureIndex(x, y, c.picW, c.picH)]; });
    case Kind::pal8:
      return test::makeBmp8(c.picW, c.picH, pal, [&](int x, int y) { return pictureIndex(x, y, c.picW, c.picH); });
    case Kind::rle8:
      return makeRle8(c.picW, c.picH, pal);
  }
  return {};
}

// ---- Processes ---------------------------------------------------------------

std::uint64_t nowNs() {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

std::vector<std::string> tasks(pid_t pid) {
  std::vector<std::string> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return out;
}

// CPU time of every thread of the process so far, in ns (schedstat's run time).
std::uint64_t cpuNs(pid_t pid) {
  std::uint64_t sum = 0;
  for (const std::string& t : tasks(pid)) {
    std::ifstream in(t + "/schedstat");
    std::uint64_t run = 0;
    if (in >> run) sum += run;
  }
  return sum;
}

// A "Name:  value" field of /proc/PID/status (or of a task's status).
long statusField(const std::string& statusPath, const char* name) {
  std::ifstream in(statusPath);
  std::string line;
  const std::size_t n = std::strlen(name);
  while (std::getline(in, line))
    if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  return -1;
}

// Minor page faults of the whole process so far (field 10 of /proc/PID/stat).
long minorFaults(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(in, s);
  std::size_t close = s.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  for (int i = 3; i < 10 && rest >> field; ++i) {
  }
  long faults = -1;
  rest >> faults;
  return faults;
}

long peakRssKiB(pid_t pid) { return statusField("/proc/" + std::to_string(pid) + "/status", "VmHWM"); }

// Context switches of every thread (voluntary, involuntary).
std::pair<long, long> switches(pid_t pid) {
  long v = 0, nv = 0;
  for (const std::string& t : tasks(pid)) {
    v += std::max(0L, statusField(t + "/status", "voluntary_ctxt_switches"));
    nv += std::max(0L, statusField(t + "/status", "nonvoluntary_ctxt_switches"));
  }
  return {v, nv};
}

char state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  std::getline(in, s);
  std::size_t close = s.rfind(')');
  return close != std::string::npos && close + 2 < s.size() ? s[close + 2] : '?';
}

// Waits until the process has used no CPU for `quiet` and is asleep.
void waitIdle(pid_t pid, std::chrono::microseconds quiet = 1500us) {
  std::uint64_t last = cpuNs(pid);
  for (int i = 0; i < 2000; ++i) {
    std::this_thread::sleep_for(quiet);
    std::uint64_t now = cpuNs(pid);
    if (now == last && state(pid) == 'S') return;
    last = now;
  }
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& display, const std::string& errors) {
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    FILE* err = std::fopen(errors.c_str(), "w");
    if (err) dup2(fileno(err), 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// ---- The second client, as window manager and as eyes ---------------------------

class Desk {
 public:
  explicit Desk(const std::string& display) : x_(display) {
    if (!x_.ok()) return;
    dpy_ = x_.dpy();
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(dpy_, False);
    gc_ = XCreateGC(dpy_, DefaultRootWindow(dpy_), 0, nullptr);
  }
  bool ok() const { return dpy_ != nullptr; }
  Display* dpy() const { return dpy_; }
  test::XClient& client() { return x_; }

  // The size and place every new top-level window gets.
  void setWindow(int w, int h) {
    w_ = w;
    h_ = h;
    left_ = (kScreenW - w) / 2;
    top_ = (kScreenH - h) / 2;
    expectPicture(w, h, false);
  }
  int left() const { return left_; }
  int top() const { return top_; }
  Window top_window() const { return mapped_; }

  // Handles what the window manager must: map requests, configure requests.
  void pump() {
    while (XPending(dpy_)) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      switch (ev.type) {
        case MapRequest:
          XMoveResizeWindow(dpy_, ev.xmaprequest.window, left_, top_, unsigned(w_), unsigned(h_));
          XMapWindow(dpy_, ev.xmaprequest.window);
          requested_ = ev.xmaprequest.window;
          break;
        case ConfigureRequest: {
          Window w = ev.xconfigurerequest.window;
          XMoveResizeWindow(dpy_, w, left_, top_, unsigned(w_), unsigned(h_));
          // The size it asked for may be refused: tell it what it has, as
          // a window manager must.
          XEvent reply{};
          reply.xconfigure.type = ConfigureNotify;
          reply.xconfigure.event = w;
          reply.xconfigure.window = w;
          reply.xconfigure.x = left_;
          reply.xconfigure.y = top_;
          reply.xconfigure.width = w_;
          reply.xconfigure.height = h_;
          XSendEvent(dpy_, w, False, StructureNotifyMask, &reply);
          break;
        }
        case MapNotify:
          if (ev.xmap.window == requested_) mapped_ = requested_;
          break;
        case DestroyNotify:
          if (ev.xdestroywindow.window == mapped_) mapped_ = None;
          if (ev.xdestroywindow.window == requested_) requested_ = None;
          break;
        default:
          break;
      }
    }
    XFlush(dpy_);
  }

  // Where in the window the picture is expected: all of it, or (for a
  // viewer that keeps the aspect ratio) the largest centred rectangle of
  // the picture's shape.
  void expectPicture(int picW, int picH, bool keepAspect) {
    px_ = 0;
    py_ = 0;
    pw_ = w_;
    ph_ = h_;
    if (!keepAspect) return;
    if (std::int64_t(w_) * picH > std::int64_t(h_) * picW) pw_ = int(std::int64_t(h_) * picW / picH);
    else ph_ = int(std::int64_t(w_) * picH / picW);
    px_ = (w_ - pw_) / 2;
    py_ = (h_ - ph_) / 2;
  }

  // Whether the block centres along three rows of the picture show it
  // (each channel within 3 of the colour: feh smooths).
  bool showsPicture() {
    if (!mapped_) return false;
    const std::vector<std::uint32_t> pal = palette();
    for (int by : {1, 4, 7}) {
      const int y = py_ + (2 * by + 1) * ph_ / (2 * kBlocksY);
      std::vector<std::uint32_t> row = x_.grab(left_ + px_, top_ + y, pw_, 1);
      ++grabs_;
      if (row.size() != std::size_t(pw_)) return false;
      for (int bx = 0; bx < kBlocksX; ++bx)
        if (!near(row[std::size_t((2 * bx + 1) * pw_ / (2 * kBlocksX))], pal[std::size_t(by * kBlocksX + bx)]))
          return false;
    }
    return true;
  }

  // The marker: a small square of kMarker at a block centre, drawn into
  // `target` (window coordinates).
  void drawMarker(Window target) {
    XSetForeground(dpy_, gc_, kMarker);
    XFillRectangle(dpy_, target, gc_, markerX() - 2, markerY() - 2, 4, 4);
  }
  bool markerGone() {
    std::vector<std::uint32_t> p = x_.grab(left_ + markerX(), top_ + markerY(), 1, 1);
    ++grabs_;
    return p.size() == 1 && near(p[0], palette()[std::size_t(4 * kBlocksX + 8)]);
  }
  void expose(Window target) {
    XClearArea(dpy_, target, 0, 0, 0, 0, True);
    XFlush(dpy_);
  }

  long grabs() const { return grabs_; }

 private:
  int markerX() const { return px_ + (2 * 8 + 1) * pw_ / (2 * kBlocksX); }
  int markerY() const { return py_ + (2 * 4 + 1) * ph_ / (2 * kBlocksY); }
  static bool near(std::uint32_t a, std::uint32_t b) {
    for (int s = 0; s < 24; s += 8)
      if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 3) return false;
    return true;
  }

  test::XClient x_;
  Display* dpy_ = nullptr;
  GC gc_ = nullptr;
  int w_ = 0, h_ = 0, left_ = 0, top_ = 0;
  int px_ = 0, py_ = 0, pw_ = 0, ph_ = 0;  // the picture's place in the window
  Window requested_ = None, mapped_ = None;
  long grabs_ = 0;
};

// ---- Options -------------------------------------------------------------------

struct Options {
  int runs = 10;
  int repaints = 200;
  double idleSeconds = 5;
  std::vector<int> cases = {0, 1, 2, 3};
  std::string programs = "brackenfell,feh,sdl_peer";  // which to run
};

// ---- Parts of one repaint, alone (Google Benchmark) ------------------------------

struct PartsWorld {
  std::string display;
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
  void start() {
    self = threadNs();
    server = cpuNs(gParts->server);
  }
  std::pair<double, double> stop() const {
    return {double(threadNs() - self) * 1e-9, double(cpuNs(gParts->server) - server) * 1e-9};
  }
};

const blit::PixelFormat kXrgb{4, 0x00FF0000, 0x0000FF00, 0x000000FF};

void partRead(benchmark::State& state, std::string path) {
  for (auto _ : state) {
    CpuClock c;
    c.start();
    dx7::detail::FileBytes bytes;
    std::string reason;
    if (com::failed(dx7::detail::readFile(path, bytes, reason))) state.SkipWithError(reason.c_str());
    benchmark::DoNotOptimize(bytes.data.get());
    auto [self, server] = c.stop();
    state.SetIterationTime(self + server);
  }
}

void partDecode(benchmark::State& state, std::string path) {
  dx7::detail::FileBytes bytes;
  std::string reason;
  if (com::failed(dx7::detail::readFile(path, bytes, reason))) {
    state.SkipWithError(reason.c_str());
    return;
  }
  // As in the program: the root's pool hands each decode a kept buffer.
  dx7::detail::PixelPool pool;
  for (auto _ : state) {
    CpuClock c;
    c.start();
    dx7::detail::Picture picture;
    if (com::failed(dx7::detail::decodePicture(std::span<const std::uint8_t>(bytes.data.get(), bytes.size), kXrgb,
                                               &pool, picture, reason)))
      state.SkipWithError(reason.c_str());
    benchmark::DoNotOptimize(picture.words.data());
    auto [self, server] = c.stop();
    state.SetIterationTime(self + server);
  }
}

void partStretch(benchmark::State& state, std::string path, int winW, int winH) {
  dx7::detail::FileBytes bytes;
  dx7::detail::Picture picture;
  std::string reason;
  if (com::failed(dx7::detail::readFile(path, bytes, reason)) ||
      com::failed(dx7::detail::decodePicture(bytes, kXrgb, picture, reason))) {
    state.SkipWithError(reason.c_str());
    return;
  }
  std::vector<std::uint32_t> out(std::size_t(winW) * std::size_t(winH));
  const blit::View dst{reinterpret_cast<std::uint8_t*>(out.data()), winW, winH, std::ptrdiff_t(winW) * 4};
  const blit::Rect src{0, 0, picture.width, picture.height}, dest{0, 0, winW, winH};
  for (auto _ : state) {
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
  dx7::detail::Presenter presenter(dpy, DefaultDepth(dpy, screen), kXrgb, true,
                                   std::size_t(kScreenW) * kScreenH * 4);
  GC gc = XCreateGC(dpy, gParts->window, 0, nullptr);
  blit::View image;
  std::string reason;
  for (auto _ : state) {
    CpuClock c;
    c.start();
    if (com::failed(presenter.buffer(winW, winH, image, reason))) state.SkipWithError(reason.c_str());
    presenter.put(gParts->window, gc, 0, 0);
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
        ms[r.run_name.function_name] = r.GetAdjustedRealTime() *
                                 (r.time_unit == benchmark::kMillisecond ? 1.0 : r.time_unit == benchmark::kMicrosecond ? 1e-3 : 1e-6);
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;
};

// ---- Whole programs ---------------------------------------------------------------

enum class Peer { ours, feh, sdl };
const char* peerName(Peer p) { return p == Peer::ours ? "brackenfell" : p == Peer::feh ? "feh" : "sdl_peer"; }

struct Figures {
  std::vector<double> firstFrameMs;
  double cpuMs = 0, serverMs = 0;  // per repaint
  double faults = 0;                // minor page faults per repaint
  int repaints = 0;
  long peakKiB = -1;
  long idleSwitches = -1;
  double idleCpuMs = -1;
  std::string error;
  double median() const {
    if (firstFrameMs.empty()) return -1;
    std::vector<double> v = firstFrameMs;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double best() const { return firstFrameMs.empty() ? -1 : *std::min_element(firstFrameMs.begin(), firstFrameMs.end()); }
};

// One started copy of a program in the case's folder.
class Running {
 public:
  Running(Peer peer, const test::Program& home, const std::vector<std::uint8_t>& picture, const Case& c,
          const std::string& display) {
    if (peer == Peer::ours) {
      ours_ = std::make_unique<test::Program>(picture);
      ours_->start(display);
      pid_ = ours_->pid();
      dir_ = ours_->dir();
    } else if (peer == Peer::feh) {
      pid_ = spawn({"feh", "--auto-zoom", "--scale-down", "-g", std::to_string(c.winW) + "x" + std::to_string(c.winH),
                    "--no-menus", home.picturePath()},
                   display, home.dir() + "/feh-errors.txt");
      dir_ = home.dir();
    } else {
      pid_ = spawn({home.dir() + "/sdl_peer", std::to_string(c.winW), std::to_string(c.winH)}, display,
                   home.dir() + "/sdl-errors.txt");
      dir_ = home.dir();
    }
  }
  ~Running() {
    if (ours_) return;  // the Program kills and reaps its own
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }

 private:
  std::unique_ptr<test::Program> ours_;
  pid_t pid_ = -1;
  std::string dir_;
};

// What the harness's own polling costs the server, subtracted from its CPU.
struct PollCost {
  double grabNs = 0, markerNs = 0;
};

PollCost calibrate(Desk& desk, pid_t server) {
  Display* dpy = desk.dpy();
  desk.setWindow(1280, 720);
  XSetWindowAttributes a{};
  a.background_pixmap = None;
  a.override_redirect = True;
  Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), desk.left(), desk.top(), 1280, 720, 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWBackPixmap | CWOverrideRedirect, &a);
  XMapWindow(dpy, w);
  XSync(dpy, False);
  PollCost cost;
  constexpr int n = 2000;
  std::uint64_t before = cpuNs(server);
  for (int i = 0; i < n; ++i) desk.markerGone();
  cost.grabNs = double(cpuNs(server) - before) / n;
  before = cpuNs(server);
  for (int i = 0; i < n; ++i) {
    desk.drawMarker(w);
    desk.expose(w);
    XSync(dpy, False);
  }
  cost.markerNs = double(cpuNs(server) - before) / n;
  XDestroyWindow(dpy, w);
  XSync(dpy, False);
  return cost;
}

// The window that repaints: picBox (the form's child) for us, the
// top-level window for the peers.
Window paintedWindow(Desk& desk, Peer peer) {
  Window top = desk.top_window();
  if (peer != Peer::ours) return top;
  std::vector<Window> kids = desk.client().children(top);
  return kids.empty() ? top : kids.front();
}

// Repaints: marker, exposure, marker gone (and, for the programs that read
// the file, the file opened), then the program idle again before the next.
// Then the peak RSS, then the idle figures: nothing is sent to the program.
void repaintAndIdle(Peer peer, const Running& p, Desk& desk, const test::XServer& server, const Options& o,
                    const PollCost& cost, Figures& f) {
  std::this_thread::sleep_for(200ms);
  waitIdle(p.pid());
  const Window target = paintedWindow(desk, peer);
  test::OpenCounter opens(p.dir());
  const std::uint64_t cpu0 = cpuNs(p.pid()), srv0 = cpuNs(server.pid());
  const long grabs0 = desk.grabs();
  const long faults0 = minorFaults(p.pid());
  int done = 0;
  for (; done < o.repaints; ++done) {
    desk.drawMarker(target);
    desk.expose(target);
    const std::uint64_t t = nowNs();
    while (!desk.markerGone() && nowNs() - t < 5'000'000'000ull) std::this_thread::sleep_for(200us);
    if (peer != Peer::feh && !opens.waitFor(done + 1, 5s)) {
      f.error = "a repaint did not read the file";
      break;
    }
    waitIdle(p.pid());
  }
  if (done == 0) return;
  const double srv = double(cpuNs(server.pid()) - srv0) - double(desk.grabs() - grabs0) * cost.grabNs -
                     double(done) * cost.markerNs;
  f.repaints = done;
  f.faults = double(minorFaults(p.pid()) - faults0) / done;
  f.cpuMs = double(cpuNs(p.pid()) - cpu0) * 1e-6 / done;
  f.serverMs = std::max(0.0, srv) * 1e-6 / done;
  f.peakKiB = peakRssKiB(p.pid());
  std::this_thread::sleep_for(300ms);
  auto [v0, nv0] = switches(p.pid());
  const std::uint64_t idle0 = cpuNs(p.pid());
  std::this_thread::sleep_for(std::chrono::duration<double>(o.idleSeconds));
  auto [v1, nv1] = switches(p.pid());
  f.idleSwitches = (v1 - v0) + (nv1 - nv0);
  f.idleCpuMs = double(cpuNs(p.pid()) - idle0) * 1e-6;
}

Figures measure(Peer peer, const Case& c, const test::Program& home, const std::vector<std::uint8_t>& picture,
                Desk& desk, const test::XServer& server, const Options& o, const PollCost& cost) {
  Figures f;
  desk.setWindow(c.winW, c.winH);
  // feh fits the picture into the window keeping its shape; the others
  // stretch it over the whole window.
  desk.expectPicture(c.picW, c.picH, peer == Peer::feh);
  for (int run = 0; run < o.runs && f.error.empty(); ++run) {
    {
      desk.pump();
      const std::uint64_t t0 = nowNs();
      Running p(peer, home, picture, c, server.display());
      bool shown = false;
      while (nowNs() - t0 < 10'000'000'000ull) {
        desk.pump();
        if (desk.showsPicture()) {
          shown = true;
          break;
        }
        std::this_thread::sleep_for(100us);
      }
      if (!shown) {
        f.error = "no correct frame within 10 s";
        break;
      }
      f.firstFrameMs.push_back(double(nowNs() - t0) * 1e-6);
      if (run + 1 == o.runs) repaintAndIdle(peer, p, desk, server, o, cost, f);
    }
    // The program has gone with `p`; wait for its window to go too, so that
    // the next start is not judged by this one's pixels.
    const std::uint64_t t = nowNs();
    while (desk.top_window() != None && nowNs() - t < 5'000'000'000ull) {
      desk.pump();
      std::this_thread::sleep_for(1ms);
    }
    desk.pump();
  }
  return f;
}

}  // namespace

namespace {

bool parseOptions(int& argc, char** argv, Options& o) {
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      std::string prefix = std::string("--") + name + "=";
      if (a.compare(0, prefix.size(), prefix) == 0) return a.substr(prefix.size());
      return std::nullopt;
    };
    if (auto v = value("runs")) o.runs = std::max(1, std::atoi(v->c_str()));
    else if (auto v2 = value("repaints")) o.repaints = std::max(1, std::atoi(v2->c_str()));
    else if (auto v3 = value("idle")) o.idleSeconds = std::atof(v3->c_str());
    else if (auto v5 = value("programs")) o.programs = *v5;
    else if (auto v4 = value("cases")) {
      o.cases.clear();
      std::stringstream s(*v4);
      std::string item;
      while (std::getline(s, item, ','))
        if (int k = std::atoi(item.c_str()); k >= 0 && k < int(std::size(kCases))) o.cases.push_back(k);
    } else {
      argv[out++] = argv[i];
    }
  }
  argc = out;
  return !o.cases.empty();
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// "met", "NOT MET", or "n/a" when a figure it needs is missing (negative).
const char* verdict(bool ok, std::initializer_list<double> inputs = {}) {
  for (double v : inputs)
    if (v < 0) return "n/a";
  return ok ? "met" : "NOT MET";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parseOptions(argc, argv, o)) {
    std::fprintf(stderr, "program_bench: no case selected\n");
    return 2;
  }
  benchmark::Initialize(&argc, argv);

  test::XServerOptions so;
  so.width = kScreenW;
  so.height = kScreenH;
  so.depth = 24;
  test::XServer server(so);
  if (!server.ok()) {
    std::fprintf(stderr, "program_bench: %s\n", server.error().c_str());
    return 1;
  }
  const bool haveFeh = test::haveProgram("feh");

  // Each case's folder: the picture, a copy of the program and of sdl_peer.
  std::vector<std::unique_ptr<test::Program>> homes(std::size(kCases));
  std::vector<std::vector<std::uint8_t>> pictures(std::size(kCases));
  for (int k : o.cases) {
    pictures[std::size_t(k)] = makePicture(kCases[k]);
    homes[std::size_t(k)] = std::make_unique<test::Program>(pictures[std::size_t(k)]);
    std::filesystem::copy_file(BF_SDL_PEER, homes[std::size_t(k)]->dir() + "/sdl_peer");
  }

  // The parts, alone, on the same server.
  PartsWorld parts;
  parts.display = server.display();
  parts.server = server.pid();
  parts.dpy = XOpenDisplay(parts.display.c_str());
  if (!parts.dpy) {
    std::fprintf(stderr, "program_bench: cannot open %s\n", parts.display.c_str());
    return 1;
  }
  XSetWindowAttributes wa{};
  wa.background_pixmap = None;
  wa.override_redirect = True;
  parts.window = XCreateWindow(parts.dpy, DefaultRootWindow(parts.dpy), 0, 0, 16, 16, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixmap | CWOverrideRedirect, &wa);
  gParts = &parts;
  for (int k : o.cases) {
    const Case& c = kCases[k];
    const std::string path = homes[std::size_t(k)]->picturePath();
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
  std::printf("Parts of one repaint, alone (time = CPU of this thread + the X server's); /N is case N:\n");
  for (int k : o.cases) std::printf("  case %d: %s\n", k, kCases[k].name);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  gParts = nullptr;
  XDestroyWindow(parts.dpy, parts.window);
  XCloseDisplay(parts.dpy);

  // The whole programs.
  Desk desk(server.display());
  if (!desk.ok()) {
    std::fprintf(stderr, "program_bench: the second client cannot connect\n");
    return 1;
  }
  const PollCost cost = calibrate(desk, server.pid());
  std::printf("\nserver CPU of the harness's own polling, subtracted: %.1f us per grab, %.1f us per marker\n",
              cost.grabNs * 1e-3, cost.markerNs * 1e-3);
  std::printf("%d starts per program and case; %d repaints; %.1f s idle\n\n", o.runs, o.repaints, o.idleSeconds);
  std::vector<Peer> peers;
  for (Peer p : {Peer::ours, Peer::feh, Peer::sdl})
    if (o.programs.find(peerName(p)) != std::string::npos && (p != Peer::feh || haveFeh)) peers.push_back(p);
  if (!haveFeh) std::printf("feh is not installed: its rows are left out\n");

  std::printf("%-30s %-12s %9s %9s %9s %9s %9s %9s %8s %8s %8s\n", "case", "program", "first ms", "(min)", "cpu ms",
              "server ms", "total ms", "RSS MiB", "idle sw", "idle ms", "faults");
  std::map<std::pair<int, Peer>, Figures> all;
  for (int k : o.cases) {
    for (Peer peer : peers) {
      Figures f = measure(peer, kCases[k], *homes[std::size_t(k)], pictures[std::size_t(k)], desk, server, o, cost);
      all[{k, peer}] = f;
      std::printf("%-30s %-12s %9.1f %9.1f %9.2f %9.2f %9.2f %9.1f %8ld %8.2f %8.0f%s%s\n", kCases[k].name,
                  peerName(peer), f.median(), f.best(), f.cpuMs, f.serverMs, f.cpuMs + f.serverMs,
                  double(f.peakKiB) / 1024.0, f.idleSwitches, f.idleCpuMs, f.faults, f.error.empty() ? "" : "  ", f.error.c_str());
      std::fflush(stdout);
    }
  }

  std::printf("\nGoals (ratios from this run):\n");
  for (int k : o.cases) {
    const Case& c = kCases[k];
    const Figures& us = all[{k, Peer::ours}];
    const Figures& sdl = all[{k, Peer::sdl}];
    const std::string tag = "/" + std::to_string(k);
    auto part = [&](const char* name) {
      auto it = reporter.ms.find(std::string(name) + tag);
      return it == reporter.ms.end() ? -1.0 : it->second;
    };
    const double sum = part("Read") + part("Decode") + 2 * part("Stretch") + 2 * part("Present");
    const double total = us.cpuMs + us.serverMs, sdlTotal = sdl.cpuMs + sdl.serverMs;
    const double bound = 2 * (double(c.picW) * c.picH * 4 + double(c.winW) * c.winH * 4) + 10 * 1048576.0;
    std::printf("%s\n", c.name);
    if (haveFeh) {
      const Figures& feh = all[{k, Peer::feh}];
      const double r = us.median() / feh.median();
      std::printf("  first frame / feh's           %6.2f  (<= 0.50) %s   [%.1f ms vs %.1f ms]\n", r,
                  verdict(r <= 0.5, {us.median(), feh.median()}), us.median(), feh.median());
    }
    const double rs = total / sdlTotal;
    std::printf("  CPU per repaint / sdl_peer's  %6.2f  (<= 0.50) %s   [%.2f ms vs %.2f ms]\n", rs,
                verdict(rs <= 0.5, {double(us.repaints) - 1, double(sdl.repaints) - 1}), total, sdlTotal);
    const double rp = total / sum;
    std::printf("  CPU per repaint / its parts   %6.2f  (<= 1.50) %s   [%.2f ms vs read %.2f + decode %.2f + 2 x "
                "stretch %.2f + 2 x present %.2f = %.2f ms]\n",
                rp, verdict(rp <= 1.5, {double(us.repaints) - 1, sum}), total, part("Read"), part("Decode"), part("Stretch"), part("Present"), sum);
    const double rr = double(us.peakKiB) * 1024.0 / bound;
    std::printf("  peak RSS / bound              %6.2f  (<= 1.00) %s   [%.1f MiB vs 2 x (%.1f + %.1f) + 10 = %.1f MiB]\n",
                rr, verdict(rr <= 1.0, {double(us.peakKiB)}), double(us.peakKiB) / 1024.0, mib(double(c.picW) * c.picH * 4),
                mib(double(c.winW) * c.winH * 4), mib(bound));
    std::printf("  idle: %ld context switches, %.2f ms CPU in %.1f s  %s\n", us.idleSwitches, us.idleCpuMs,
                o.idleSeconds, verdict(us.idleSwitches == 0 && us.idleCpuMs == 0, {double(us.idleSwitches)}));
  }
  return 0;
}
