// Decoding a 1920x1080 picture, 24-bit, 8-bit and RLE8, with bmp::decode (a new
// vector each time), with bmp::probe + bmp::decodeInto into one buffer kept
// across iterations (the way a pooled surface buffer is reused), with
// SDL_LoadBMP_RW followed by SDL_ConvertSurfaceFormat to RGB888 (the nearest
// equivalent: 32-bit pixels out), and, for scale, one read() of the 24-bit
// file from the page cache into a buffer. The files are generated here:
// the 24- and 8-bit ones hold noise, the RLE8 one rows of coloured runs of 1 to 200
// pixels, with a noisy stretch now and then that becomes literals.
//
// Run: build-bmp/bench/bmp/bench_bmp  (ratios are time / time of the
// baseline named in each benchmark's label).

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/bmp/bmp.h"

namespace {

constexpr std::int32_t kWidth = 1920;
constexpr std::int32_t kHeight = 1080;

using Bytes = std::vector<std::uint8_t>;

// Stores the low 16 bits of v, low byte first: 0x1234 goes in as 34 12. The vector must already
// reach at + 1, since nothing here grows it.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

// A 40-byte-header file around `pixels`, with `paletteSize` grey entries.
Bytes wrap(std::uint16_t bitCount, std::uint32_t compression, std::uint32_t paletteSize, const Bytes& pixels) {
  // 14 bytes of file header and 40 of info header, then 4 per palette entry: 54 without a palette,
  // 1078 with 256 entries.
  const std::size_t offBits = 54 + 4 * std::size_t(paletteSize);
  Bytes file(offBits);
  file[0] = 'B';
  file[1] = 'M';
  put32(file, 2, static_cast<std::uint32_t>(offBits + pixels.size()));
  put32(file, 10, static_cast<std::uint32_t>(offBits));
  put32(file, 14, 40);
  put32(file, 18, kWidth);
  put32(file, 22, kHeight);
  put16(file, 26, 1);
  put16(file, 28, bitCount);
  put32(file, 30, compression);
  put32(file, 34, static_cast<std::uint32_t>(pixels.size()));
  put32(file, 46, paletteSize);
  // Each entry is blue, green, red and a fourth byte left at the zero the vector started with.
  // Entry 10 gives 10, 245 and 80.
  for (std::uint32_t i = 0; i < paletteSize; ++i) {
    const std::uint8_t v = static_cast<std::uint8_t>(i);
    file[54 + 4 * i] = v;
    file[55 + 4 * i] = static_cast<std::uint8_t>(255 - v);
    file[56 + 4 * i] = static_cast<std::uint8_t>(v ^ 0x5A);
  }
  file.resize(offBits + pixels.size());
  std::copy(pixels.begin(), pixels.end(), file.begin() + static_cast<std::ptrdiff_t>(offBits));
  return file;
}

// Deterministic pseudo-random numbers (a 32-bit LCG).
struct Lcg {
  // The fixed start value makes each generated file the same in every run, so separate runs time
  // the same bytes.
  std::uint32_t state = 12345;
  std::uint32_t next() {
    state = state * 1664525u + 1013904223u;
    // The low bits of a generator modulo 2^32 repeat after short cycles (the lowest just
    // alternates), so they are dropped; the result stays below 2^24.
    return state >> 8;
  }
};

// Built on the first call and kept until the program ends, so the reference stays valid and later
// benchmarks reuse the same bytes.
const Bytes& rgb24File() {
  static const Bytes file = [] {
    // Rows are padded to a multiple of 4 bytes: 1920 pixels give 5760 bytes, which need no
    // padding; 1921 would give 5763, rounded up to 5764.
    const std::size_t stride = (std::size_t(kWidth) * 3 + 3) / 4 * 4;
    Bytes pixels(stride * kHeight);
    Lcg rng;
    for (auto& b : pixels) b = static_cast<std::uint8_t>(rng.next());
    return wrap(24, 0, 0, pixels);
  }();
  return file;
}

const Bytes& indexed8File() {
  static const Bytes file = [] {
    const std::size_t stride = (std::size_t(kWidth) + 3) / 4 * 4;
    Bytes pixels(stride * kHeight);
    Lcg rng;
    for (auto& b : pixels) b = static_cast<std::uint8_t>(rng.next());
    // With 256 palette entries every random byte is a valid index.
    return wrap(8, 0, 256, pixels);
  }();
  return file;
}

// Encodes one row of indices as RLE8 runs (2+ equal pixels) and literals.
void encodeRow(const std::uint8_t* row, std::int32_t width, Bytes& out) {
  // The indices 7 7 7 1 2 3 9 9 come out as 3 7, then 0 3 1 2 3 0, then 2 9, then the end-of-line
  // pair 0 0.
  std::int32_t x = 0;
  while (x < width) {
    std::int32_t run = 1;
    while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
    if (run >= 2) {
      out.insert(out.end(), {static_cast<std::uint8_t>(run), row[x]});
      x += run;
      continue;
    }
    std::int32_t lit = 1;  // up to the next pair of equal pixels
    while (x + lit < width && lit < 255 && !(x + lit + 1 < width && row[x + lit] == row[x + lit + 1])) ++lit;
    // In RLE8 a zero followed by 0, 1 or 2 is an escape (end of line, end of bitmap, move), so a
    // literal block needs at least three pixels; one or two are written as runs of length 1.
    if (lit < 3) {
      for (std::int32_t i = 0; i < lit; ++i) out.insert(out.end(), {1, row[x + i]});
    } else {
      out.insert(out.end(), {0, static_cast<std::uint8_t>(lit)});
      out.insert(out.end(), row + x, row + x + lit);
      // Literal blocks are padded to an even length. The count byte leaves the padding out, so 5
      // pixels take 2 + 5 + 1 bytes.
      if (lit & 1) out.push_back(0);
    }
    x += lit;
  }
  out.insert(out.end(), {0, 0});
}

const Bytes& rle8File() {
  static const Bytes file = [] {
    Lcg rng;
    std::vector<std::uint8_t> row(kWidth);
    Bytes stream;
    for (std::int32_t y = 0; y < kHeight; ++y) {
      for (std::int32_t x = 0; x < kWidth;) {
        // 1 to 200 pixels, cut short at the end of the row so the inner loop never writes past it.
        const std::int32_t len = std::min<std::int32_t>(kWidth - x, 1 + static_cast<std::int32_t>(rng.next() % 200));
        const bool noisy = rng.next() % 10 == 0;
        const std::uint8_t colour = static_cast<std::uint8_t>(rng.next());
        for (std::int32_t i = 0; i < len; ++i, ++x)
          row[x] = noisy ? static_cast<std::uint8_t>(rng.next()) : colour;
      }
      encodeRow(row.data(), kWidth, stream);
    }
    stream.insert(stream.end(), {0, 1});
    return wrap(8, 1, 256, stream);
  }();
  return file;
}

void decodeWithBmp(benchmark::State& state, const Bytes& file) {
  for (auto _ : state) {
    // The result lives for one iteration, so the allocation and the release of its pixels are both
    // timed.
    bmp::Result r = bmp::decode(file);
    if (!r) state.SkipWithError(r.error.message.c_str());
    benchmark::DoNotOptimize(r.image.pixels.data());
  }
  // The rate counts bytes of the file, not pixels: for RLE8 that is the compressed size, so its
  // bytes per second do not compare directly with those of the 24-bit file.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
}

void decodeIntoBuffer(benchmark::State& state, const Bytes& file) {
  const bmp::Header header = bmp::probe(file);
  if (!header) {
    state.SkipWithError(header.error.message.c_str());
    return;
  }
  std::vector<std::uint32_t> out(header.pixelCount());
  for (auto _ : state) {
    const bmp::Header h = bmp::probe(file);
    const bmp::Error e = bmp::decodeInto(file, std::span<std::uint32_t>(out.data(), h.pixelCount()));
    if (e.code != bmp::ErrorCode::none) state.SkipWithError(e.message.c_str());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
}

void decodeWithSdl(benchmark::State& state, const Bytes& file) {
  for (auto _ : state) {
    SDL_RWops* rw = SDL_RWFromConstMem(file.data(), static_cast<int>(file.size()));
    // The 1 hands rw to SDL, which closes it even when loading fails, so the early exit has
    // nothing to free.
    SDL_Surface* loaded = SDL_LoadBMP_RW(rw, 1);
    if (loaded == nullptr) {
      state.SkipWithError(SDL_GetError());
      break;
    }
    SDL_Surface* converted = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
    benchmark::DoNotOptimize(converted->pixels);
    SDL_FreeSurface(converted);
    SDL_FreeSurface(loaded);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
}

void BM_Read24(benchmark::State& state) {
  const Bytes& file = rgb24File();
  char path[] = "/tmp/bench_bmp_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
    state.SkipWithError("cannot write the temporary file");
    return;
  }
  // The name goes at once while the open descriptor keeps the data; the file disappears at close
  // or when the process ends.
  unlink(path);
  Bytes buffer(file.size());
  for (auto _ : state) {
    const ssize_t got = pread(fd, buffer.data(), buffer.size(), 0);
    if (got != static_cast<ssize_t>(buffer.size())) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  close(fd);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
}

// The file is an argument, so it is built before the timed loop starts, even for the benchmark
// that first asks for it.
void BM_Decode24(benchmark::State& state) { decodeWithBmp(state, rgb24File()); }
void BM_DecodeInto24(benchmark::State& state) { decodeIntoBuffer(state, rgb24File()); }
void BM_Sdl24(benchmark::State& state) { decodeWithSdl(state, rgb24File()); }
void BM_DecodeInto8(benchmark::State& state) { decodeIntoBuffer(state, indexed8File()); }
void BM_DecodeRle8(benchmark::State& state) { decodeWithBmp(state, rle8File()); }
void BM_DecodeIntoRle8(benchmark::State& state) { decodeIntoBuffer(state, rle8File()); }
void BM_SdlRle8(benchmark::State& state) { decodeWithSdl(state, rle8File()); }

BENCHMARK(BM_Read24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeInto24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sdl24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeInto8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeRle8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeIntoRle8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SdlRle8)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
