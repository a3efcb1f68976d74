// The nearest-neighbour stretch. detail::stretch() validates once, cuts the
// written area down to clip ∩ dstRect ∩ dst, then walks it row by row. An
// AxisWalk steps the sampling rule of blit.h exactly (one add and one compare
// per step, no division in the loops). The column map it produces is built
// once per blit, and each destination row is then either a copy of the row
// above (same source row), a straight copy of the source (widths equal) or a
// gather through the map. Gathers are portable C++ for every pixel size; for
// 32-bit pixels on a CPU with AVX2 the map is also cut into groups of eight
// columns whose sources lie within a few vectors, and each group is built by
// permuting those vectors (see Groups), which needs far fewer instructions
// per pixel than one load and store each.

#include "platform/blit/kernels.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BLIT_HAVE_AVX2_KERNELS 1
#endif

namespace blit {

Rect intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.empty()) return Rect{};
  return r;
}

void stretch(const ConstView& src, const Rect& srcRect, const View& dst, const Rect& dstRect, const Rect& clip,
             int bytesPerPixel) {
  detail::stretch(src, srcRect, dst, dstRect, clip, bytesPerPixel, detail::Kernels::best);
}

namespace detail {
namespace {

// Steps floor(((2*d + 1) * srcLen - 1) / (2 * dstLen)) for d = first, first+1, ...
// exactly, keeping quotient and remainder. Lengths are those of rectangles of
// 32-bit coordinates: srcLen < 2^31 (it lies inside a view), dstLen < 2^32,
// so the first numerator stays below 2^64.
class AxisWalk {
 public:
  AxisWalk(std::uint64_t srcLen, std::uint64_t dstLen, std::uint64_t first) : den_(2 * dstLen) {
    const std::uint64_t num = (2 * first + 1) * srcLen - 1;
    pos_ = num / den_;
    rem_ = num % den_;
    stepQuot_ = 2 * srcLen / den_;
    stepRem_ = 2 * srcLen % den_;
  }
  std::uint64_t pos() const { return pos_; }
  void next() {
    pos_ += stepQuot_;
    rem_ += stepRem_;
    if (rem_ >= den_) {
      rem_ -= den_;
      ++pos_;
    }
  }

 private:
  std::uint64_t den_, pos_, rem_, stepQuot_, stepRem_;
};

// Unaligned pixel access: rows may start at any byte (odd strides), so loads
// and stores go through memcpy, which compiles to plain moves.
template <typename Pixel>
Pixel load(const std::uint8_t* p) {
  Pixel v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename Pixel>
void store(std::uint8_t* p, Pixel v) {
  std::memcpy(p, &v, sizeof v);
}

// Gathers n 32-bit pixels of one source row through the column map (source
// pixel indices), packing pairs into 64-bit stores. `ahead` is the source
// row the next gathered row reads; touching it now hides the jump from one
// sparse source row to the next, which the hardware prefetcher cannot guess.
void gatherRow32(const std::uint8_t* src, const std::uint8_t* ahead, const std::uint32_t* map, std::uint8_t* dst,
                 std::size_t n) {
  const auto at = [&](std::size_t i) -> std::uint64_t { return load<std::uint32_t>(src + std::size_t{map[i]} * 4); };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __builtin_prefetch(ahead + std::size_t{map[i]} * 4);
    store<std::uint64_t>(dst + i * 4, at(i) | at(i + 1) << 32);
    store<std::uint64_t>(dst + i * 4 + 8, at(i + 2) | at(i + 3) << 32);
    __builtin_prefetch(ahead + std::size_t{map[i + 4]} * 4);
    store<std::uint64_t>(dst + i * 4 + 16, at(i + 4) | at(i + 5) << 32);
    store<std::uint64_t>(dst + i * 4 + 24, at(i + 6) | at(i + 7) << 32);
  }
  for (; i < n; ++i) store<std::uint32_t>(dst + i * 4, load<std::uint32_t>(src + std::size_t{map[i]} * 4));
}

// The same for 16-bit pixels, four to a 64-bit store: a kernel of its own,
// since how many pixels one store packs is what each is about.
void gatherRow16(const std::uint8_t* src, const std::uint8_t* ahead, const std::uint32_t* map, std::uint8_t* dst,
                 std::size_t n) {
  const auto at = [&](std::size_t i) -> std::uint64_t { return load<std::uint16_t>(src + std::size_t{map[i]} * 2); };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __builtin_prefetch(ahead + std::size_t{map[i]} * 2);
    store<std::uint64_t>(dst + i * 2, at(i) | at(i + 1) << 16 | at(i + 2) << 32 | at(i + 3) << 48);
    store<std::uint64_t>(dst + i * 2 + 8, at(i + 4) | at(i + 5) << 16 | at(i + 6) << 32 | at(i + 7) << 48);
  }
  for (; i < n; ++i) store<std::uint16_t>(dst + i * 2, load<std::uint16_t>(src + std::size_t{map[i]} * 2));
}

// The same for 8-bit pixels, eight to a 64-bit store.
void gatherRow8(const std::uint8_t* src, const std::uint8_t* ahead, const std::uint32_t* map, std::uint8_t* dst,
                std::size_t n) {
  const auto at = [&](std::size_t i) -> std::uint64_t { return src[map[i]]; };
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __builtin_prefetch(ahead + map[i]);
    store<std::uint64_t>(dst + i, at(i) | at(i + 1) << 8 | at(i + 2) << 16 | at(i + 3) << 24 | at(i + 4) << 32 |
                                      at(i + 5) << 40 | at(i + 6) << 48 | at(i + 7) << 56);
  }
  for (; i < n; ++i) dst[i] = src[map[i]];
}

// The column map cut into groups of eight columns for the permute kernels.
// Group g starts at source pixel map[8g]; its columns read lanes rel[8g..8g+7]
// (map[8g+j] - map[8g]) of the `vectors` 8-pixel vectors loaded from there.
// Only the first `count` groups are used: those whose vectors end inside the
// source row (the map only grows, so the rest form a tail).
struct Groups {
  std::vector<std::uint32_t> rel;
  std::size_t count = 0;
  int vectors = 0;  // 1 to 3; 0 when the map spreads too far for the permute kernels
};

constexpr int maxVectors = 3;

Groups makeGroups(const std::vector<std::uint32_t>& map, std::int64_t rowPixels) {
  Groups g;
  const std::size_t full = map.size() / 8;
  std::uint32_t widest = 0;
  for (std::size_t i = 0; i < full; ++i) widest = std::max(widest, map[8 * i + 7] - map[8 * i]);
  if (full == 0 || widest >= 8 * maxVectors) return g;
  g.vectors = static_cast<int>(widest / 8 + 1);
  while (g.count < full && map[8 * g.count] + 8 * std::int64_t{g.vectors} <= rowPixels) ++g.count;
  g.rel.resize(8 * g.count);
  for (std::size_t i = 0; i < g.rel.size(); ++i) g.rel[i] = map[i] - map[i / 8 * 8];
  return g;
}

#ifdef BLIT_HAVE_AVX2_KERNELS
// Eight destination pixels per step: load `Vectors` runs of eight source
// pixels, pick each lane with vpermd (which uses the low three bits of the
// lane number), and blend the runs by which one the lane number falls in.
template <int Vectors>
__attribute__((target("avx2"))) void permuteRows32(const std::uint8_t* src, const std::uint8_t* ahead,
                                                   const std::uint32_t* map, const Groups& groups,
                                                   std::uint8_t* dst) {
  const __m256i seven = _mm256_set1_epi32(7), fifteen = _mm256_set1_epi32(15);
  for (std::size_t g = 0; g < groups.count; ++g) {
    const std::size_t from = std::size_t{map[8 * g]} * 4;
    __builtin_prefetch(ahead + from);
    const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(groups.rel.data() + 8 * g));
    const auto* run = reinterpret_cast<const __m256i*>(src + from);
    __m256i out = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(run), lanes);
    if constexpr (Vectors >= 2) {
      const __m256i second = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(run + 1), lanes);
      out = _mm256_blendv_epi8(out, second, _mm256_cmpgt_epi32(lanes, seven));
    }
    if constexpr (Vectors >= 3) {
      const __m256i third = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(run + 2), lanes);
      out = _mm256_blendv_epi8(out, third, _mm256_cmpgt_epi32(lanes, fifteen));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 32 * g), out);
  }
}

bool cpuHasAvx2() { return __builtin_cpu_supports("avx2"); }
#endif

// How the gathered rows of one blit are made: the column map, and the
// groups when the permute kernels are in use.
struct RowGatherer {
  const std::uint32_t* map;
  std::size_t columns;
  int bytesPerPixel;
  const Groups* groups;  // null: portable kernels only

  void operator()(const std::uint8_t* src, const std::uint8_t* ahead, std::uint8_t* dst) const {
    if (bytesPerPixel == 1) return gatherRow8(src, ahead, map, dst, columns);
    if (bytesPerPixel == 2) return gatherRow16(src, ahead, map, dst, columns);
    std::size_t done = 0;  // columns the permute kernels made
#ifdef BLIT_HAVE_AVX2_KERNELS
    if (groups != nullptr) {
      done = 8 * groups->count;
      switch (groups->vectors) {
        case 1: permuteRows32<1>(src, ahead, map, *groups, dst); break;
        case 2: permuteRows32<2>(src, ahead, map, *groups, dst); break;
        case 3: permuteRows32<3>(src, ahead, map, *groups, dst); break;
        default: done = 0; break;
      }
    }
#endif
    gatherRow32(src, ahead, map + done, dst + 4 * done, columns - done);
  }
};

// Validated geometry of one blit, in 64-bit so no coordinate sum overflows.
struct Plan {
  std::int64_t srcLeft, srcTop, srcW, srcH;  // source rectangle
  std::int64_t dstLeft, dstTop, dstW, dstH;  // destination rectangle
  std::int64_t left, top, right, bottom;     // area written, destination space
  std::int64_t originX, originY;             // destination point of dst pixel (0,0)
};

// Fills `plan` and returns true when the blit writes at least one pixel.
bool makePlan(const ConstView& src, const Rect& srcRect, const View& dst, const Rect& dstRect, const Rect& clip,
              Plan& plan) {
  if (src.pixels == nullptr || dst.pixels == nullptr) return false;
  if (srcRect.empty() || dstRect.empty() || clip.empty()) return false;
  if (srcRect.left < 0 || srcRect.top < 0 || srcRect.right > src.width || srcRect.bottom > src.height)
    return false;
  const auto wide = [](std::int32_t v) { return std::int64_t{v}; };
  plan.srcLeft = srcRect.left;
  plan.srcTop = srcRect.top;
  plan.srcW = wide(srcRect.right) - srcRect.left;
  plan.srcH = wide(srcRect.bottom) - srcRect.top;
  plan.dstLeft = dstRect.left;
  plan.dstTop = dstRect.top;
  plan.dstW = wide(dstRect.right) - dstRect.left;
  plan.dstH = wide(dstRect.bottom) - dstRect.top;
  plan.originX = clip.left;
  plan.originY = clip.top;
  plan.left = std::max(wide(dstRect.left), wide(clip.left));
  plan.top = std::max(wide(dstRect.top), wide(clip.top));
  plan.right = std::min({wide(dstRect.right), wide(clip.right), plan.originX + std::max(dst.width, 0)});
  plan.bottom = std::min({wide(dstRect.bottom), wide(clip.bottom), plan.originY + std::max(dst.height, 0)});
  return plan.left < plan.right && plan.top < plan.bottom;
}

}  // namespace

void stretch(const ConstView& src, const Rect& srcRect, const View& dst, const Rect& dstRect, const Rect& clip,
             int bytesPerPixel, Kernels kernels) {
  if (bytesPerPixel != 1 && bytesPerPixel != 2 && bytesPerPixel != 4) return;
  Plan p;
  if (!makePlan(src, srcRect, dst, dstRect, clip, p)) return;

  const auto bpp = static_cast<std::size_t>(bytesPerPixel);
  const auto columns = static_cast<std::size_t>(p.right - p.left);
  const std::size_t rowBytes = columns * bpp;
  const auto rows = static_cast<std::size_t>(p.bottom - p.top);
  std::uint8_t* dstRow = dst.pixels + (p.top - p.originY) * dst.stride + (p.left - p.originX) * bytesPerPixel;
  const std::int64_t firstColumn = p.left - p.dstLeft;  // dx of the area's first column
  const bool sameWidth = p.srcW == p.dstW;

  // Equal sizes and rows that follow each other without gaps on both sides:
  // the whole area is one block.
  if (sameWidth && p.srcH == p.dstH && dst.stride == static_cast<std::ptrdiff_t>(rowBytes) &&
      src.stride == dst.stride) {
    const std::uint8_t* from =
        src.pixels + (p.srcTop + p.top - p.dstTop) * src.stride + (p.srcLeft + firstColumn) * bytesPerPixel;
    std::memcpy(dstRow, from, rowBytes * rows);
    return;
  }

  // The column map: source pixel index (within its row) of every column.
  std::vector<std::uint32_t> map;
  Groups groups;
  bool permute = false;
  if (!sameWidth) {
    map.resize(columns);
    AxisWalk walk(static_cast<std::uint64_t>(p.srcW), static_cast<std::uint64_t>(p.dstW),
                  static_cast<std::uint64_t>(firstColumn));
    for (auto& column : map) {
      column = static_cast<std::uint32_t>(p.srcLeft + static_cast<std::int64_t>(walk.pos()));
      walk.next();
    }
#ifdef BLIT_HAVE_AVX2_KERNELS
    if (kernels == Kernels::best && bytesPerPixel == 4 && cpuHasAvx2()) {
      groups = makeGroups(map, src.width);
      permute = groups.vectors != 0;
    }
#endif
  }
  (void)kernels;
  const RowGatherer gather{map.data(), columns, bytesPerPixel, permute ? &groups : nullptr};
  // With equal widths a row is the source run starting at this byte.
  const std::int64_t straightOffset = (p.srcLeft + firstColumn) * bytesPerPixel;
  const auto srcRowAt = [&](std::uint64_t sy) {
    return src.pixels + (p.srcTop + static_cast<std::int64_t>(sy)) * src.stride;
  };

  AxisWalk walk(static_cast<std::uint64_t>(p.srcH), static_cast<std::uint64_t>(p.dstH),
                static_cast<std::uint64_t>(p.top - p.dstTop));
  const std::uint8_t* previousDst = nullptr;
  std::uint64_t previousSy = 0;
  for (std::size_t y = 0; y < rows; ++y, dstRow += dst.stride, walk.next()) {
    const std::uint64_t sy = walk.pos();
    if (previousDst != nullptr && sy == previousSy) {
      std::memcpy(dstRow, previousDst, rowBytes);
    } else if (sameWidth) {
      std::memcpy(dstRow, srcRowAt(sy) + straightOffset, rowBytes);
    } else {
      // The next source row that will be gathered: the next distinct one
      // (or this one again at the bottom edge).
      AxisWalk peek = walk;
      peek.next();
      std::uint64_t aheadY = peek.pos() != sy ? peek.pos() : sy + 1;
      if (aheadY >= static_cast<std::uint64_t>(p.srcH)) aheadY = sy;
      gather(srcRowAt(sy), srcRowAt(aheadY), dstRow);
    }
    previousDst = dstRow;
    previousSy = sy;
  }
}

}  // namespace detail
}  // namespace blit
