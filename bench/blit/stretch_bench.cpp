// Stretch timings, each beside its yardstick in the same run: pixman's
// nearest-neighbour SRC composite (x8r8g8b8, scale transform) for the scaled
// sizes, a memcpy of the destination buffer for 1:1; and the conversion of
// a decoded picture into the screen formats. After the usual table
// the program prints the ratios (ours / yardstick, from the fastest
// repetition of each, or the medians when only aggregates are reported) with
// the goal of each, so one run answers the question. On a shared machine,
// interleave the repetitions so that load falls on both sides alike:
//   blit_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true

#include "platform/blit/blit.h"
#include "platform/blit/kernels.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// A picture of w x h pixels of `bpp` bytes, rows `pad` bytes apart beyond
// their pixels, filled with a pattern so nothing is all zero.
struct Buffer {
  std::int32_t width, height, bpp;
  std::ptrdiff_t stride;
  std::vector<std::uint32_t> words;

  Buffer(std::int32_t w, std::int32_t h, std::int32_t bytesPerPixel, std::int32_t pad = 0)
      : width(w), height(h), bpp(bytesPerPixel), stride(w * bytesPerPixel + pad),
        words(static_cast<std::size_t>(stride * h + 3) / 4) {
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(i * 2654435761u);
  }
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(words.data()); }
  std::size_t size() const { return static_cast<std::size_t>(stride * height); }
  blit::View view() { return {bytes(), width, height, stride}; }
  blit::ConstView constView() { return {bytes(), width, height, stride}; }
};

void ours(benchmark::State& state, std::int32_t sw, std::int32_t sh, std::int32_t dw, std::int32_t dh,
          std::int32_t bpp, std::int32_t dstPad, blit::detail::Kernels kernels) {
  Buffer src(sw, sh, bpp), dst(dw, dh, bpp, dstPad);
  const blit::Rect srcRect{0, 0, sw, sh}, dstRect{0, 0, dw, dh};
  for (auto _ : state) {
    blit::detail::stretch(src.constView(), srcRect, dst.view(), dstRect, dstRect, bpp, kernels);
    benchmark::DoNotOptimize(dst.words.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * dw * dh * bpp);
}

void pixman(benchmark::State& state, std::int32_t sw, std::int32_t sh, std::int32_t dw, std::int32_t dh) {
  Buffer src(sw, sh, 4), dst(dw, dh, 4);
  pixman_image_t* s = pixman_image_create_bits(PIXMAN_x8r8g8b8, sw, sh, src.words.data(), sw * 4);
  pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, dw, dh, dst.words.data(), dw * 4);
  pixman_transform_t t;
  pixman_transform_init_scale(&t, pixman_double_to_fixed(static_cast<double>(sw) / dw),
                              pixman_double_to_fixed(static_cast<double>(sh) / dh));
  pixman_image_set_transform(s, &t);
  pixman_image_set_filter(s, PIXMAN_FILTER_NEAREST, nullptr, 0);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, dw, dh);
    benchmark::DoNotOptimize(dst.words.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * dw * dh * 4);
  pixman_image_unref(s);
  pixman_image_unref(d);
}

// A decoded picture's conversion into a screen format (done per load).
void convert(benchmark::State& state, std::int32_t w, std::int32_t h, blit::PixelFormat format) {
  Buffer src(w, h, 4), dst(w, h, format.bytesPerPixel);
  const auto count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  for (auto _ : state) {
    blit::convert(src.words.data(), count, format, dst.bytes());
    benchmark::DoNotOptimize(dst.words.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * format.bytesPerPixel);
}

void copy(benchmark::State& state, std::int32_t w, std::int32_t h) {
  Buffer src(w, h, 4), dst(w, h, 4);
  for (auto _ : state) {
    std::memcpy(dst.bytes(), src.bytes(), dst.size());
    benchmark::DoNotOptimize(dst.words.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * h * 4);
}

// What each comparison is: our benchmark, its yardstick, the goal ratio.
struct Goal {
  const char* ours;
  const char* yardstick;
  double most;
};
constexpr Goal goals[] = {
    {"stretch32/640x480->1920x1080", "pixman/640x480->1920x1080", 0.55},
    {"stretch32/1920x1080->800x600", "pixman/1920x1080->800x600", 0.80},
    {"stretch32/320x240->3840x2160", "pixman/320x240->3840x2160", 0.75},
    {"stretch32/1920x1080->1920x1080", "memcpy/1920x1080", 1.05},
    // Without AVX2 (no goal of their own; shown against the same goals).
    {"stretch32-portable/640x480->1920x1080", "pixman/640x480->1920x1080", 0.55},
    {"stretch32-portable/1920x1080->800x600", "pixman/1920x1080->800x600", 0.80},
    {"stretch32-portable/320x240->3840x2160", "pixman/320x240->3840x2160", 0.75},
};

// The console table, plus the fastest time (and the median, if reported)
// of every benchmark for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own reporter does.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.str();
      const double t = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") median_[name] = t;
        continue;
      }
      const auto it = best_.find(name);
      if (it == best_.end() || t < it->second) best_[name] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const bool fastest = !best_.empty();
    const auto& times = fastest ? best_ : median_;
    std::printf("\nratio = ours / yardstick, %s of each\n", fastest ? "fastest repetition" : "median");
    for (const Goal& g : goals) {
      const auto a = times.find(g.ours), b = times.find(g.yardstick);
      if (a == times.end() || b == times.end()) continue;
      const double ratio = a->second / b->second;
      std::printf("%-40s vs %-28s %.3f (goal <= %.2f) %s\n", g.ours, g.yardstick, ratio, g.most,
                  ratio <= g.most ? "met" : "MISSED");
    }
  }

 private:
  std::map<std::string, double> best_, median_;
};

struct Size {
  std::int32_t sw, sh, dw, dh;
  std::string name() const {
    return std::to_string(sw) + "x" + std::to_string(sh) + "->" + std::to_string(dw) + "x" + std::to_string(dh);
  }
};

void registerAll() {
  const Size scaled[] = {{640, 480, 1920, 1080}, {1920, 1080, 800, 600}, {320, 240, 3840, 2160}};
  using blit::detail::Kernels;
  for (const Size& s : scaled) {
    benchmark::RegisterBenchmark(("stretch32/" + s.name()).c_str(), ours, s.sw, s.sh, s.dw, s.dh, 4, 0,
                                 Kernels::best);
    benchmark::RegisterBenchmark(("pixman/" + s.name()).c_str(), pixman, s.sw, s.sh, s.dw, s.dh);
    // What a CPU without AVX2 gets.
    benchmark::RegisterBenchmark(("stretch32-portable/" + s.name()).c_str(), ours, s.sw, s.sh, s.dw, s.dh, 4, 0,
                                 Kernels::portable);
    benchmark::RegisterBenchmark(("stretch16/" + s.name()).c_str(), ours, s.sw, s.sh, s.dw, s.dh, 2, 0,
                                 Kernels::best);
  }
  benchmark::RegisterBenchmark("stretch32/1920x1080->1920x1080", ours, 1920, 1080, 1920, 1080, 4, 0, Kernels::best);
  benchmark::RegisterBenchmark("memcpy/1920x1080", copy, 1920, 1080);
  benchmark::RegisterBenchmark("convert/x8r8g8b8/1920x1080", convert, 1920, 1080,
                               blit::PixelFormat{4, 0x00FF0000, 0x0000FF00, 0x000000FF});
  benchmark::RegisterBenchmark("convert/r5g6b5/1920x1080", convert, 1920, 1080,
                               blit::PixelFormat{2, 0xF800, 0x07E0, 0x001F});
  benchmark::RegisterBenchmark("convert/x2r10g10b10/1920x1080", convert, 1920, 1080,
                               blit::PixelFormat{4, 0x3FF00000, 0x000FFC00, 0x000003FF});
  // Padded destination rows: row by row instead of one block.
  benchmark::RegisterBenchmark("stretch32-padded/1920x1080->1920x1080", ours, 1920, 1080, 1920, 1080, 4, 64,
                               Kernels::best);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
