// The nearest-neighbour stretch. stretch() validates once, cuts the written
// area down to clip ∩ dstRect ∩ dst, then walks it row by row: an AxisWalk
// steps the sampling rule of blit.h exactly (one add and one compare per
// step, no division in the loops), the column map it produces is built once
// per blit, and each destination row is either a copy of the row above (same
// source row), a straight copy of the source (widths equal) or a gather
// through the map by the kernel for the pixel size.

#include "platform/blit/blit.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace blit {

Rect intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.empty()) return Rect{};
  return r;
}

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

// Gathers n pixels of one source row through the column map (source pixel
// indices), four at a time. Pixel is std::uint32_t or std::uint16_t.
template <typename Pixel>
void gatherRow(const std::uint8_t* src, const std::uint32_t* map, std::uint8_t* dst, std::size_t n) {
  constexpr std::size_t size = sizeof(Pixel);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Pixel a = load<Pixel>(src + std::size_t{map[i]} * size);
    const Pixel b = load<Pixel>(src + std::size_t{map[i + 1]} * size);
    const Pixel c = load<Pixel>(src + std::size_t{map[i + 2]} * size);
    const Pixel d = load<Pixel>(src + std::size_t{map[i + 3]} * size);
    store<Pixel>(dst + i * size, a);
    store<Pixel>(dst + (i + 1) * size, b);
    store<Pixel>(dst + (i + 2) * size, c);
    store<Pixel>(dst + (i + 3) * size, d);
  }
  for (; i < n; ++i) store<Pixel>(dst + i * size, load<Pixel>(src + std::size_t{map[i]} * size));
}

using RowKernel = void (*)(const std::uint8_t*, const std::uint32_t*, std::uint8_t*, std::size_t);

// Validated geometry of one blit, in 64-bit so no coordinate sum overflows.
struct Plan {
  std::int64_t srcLeft, srcTop, srcW, srcH;  // source rectangle
  std::int64_t dstLeft, dstTop, dstW, dstH;  // destination rectangle
  std::int64_t left, top, right, bottom;     // area written, destination space
  std::int64_t originX, originY;             // destination point of dst pixel (0,0)
};

// Fills `plan` and returns true when the blit writes at least one pixel.
bool makePlan(const ConstView& src, const Rect& srcRect, const View& dst, const Rect& dstRect,
              const Rect& clip, Plan& plan) {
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

void stretch(const ConstView& src, const Rect& srcRect, const View& dst, const Rect& dstRect,
             const Rect& clip, int bytesPerPixel) {
  if (bytesPerPixel != 2 && bytesPerPixel != 4) return;
  Plan p;
  if (!makePlan(src, srcRect, dst, dstRect, clip, p)) return;

  const auto bpp = static_cast<std::size_t>(bytesPerPixel);
  const auto columns = static_cast<std::size_t>(p.right - p.left);
  const std::size_t rowBytes = columns * bpp;
  const std::size_t rows = static_cast<std::size_t>(p.bottom - p.top);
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
  if (!sameWidth) {
    map.resize(columns);
    AxisWalk walk(static_cast<std::uint64_t>(p.srcW), static_cast<std::uint64_t>(p.dstW),
                  static_cast<std::uint64_t>(firstColumn));
    for (auto& column : map) {
      column = static_cast<std::uint32_t>(p.srcLeft + static_cast<std::int64_t>(walk.pos()));
      walk.next();
    }
  }
  const RowKernel kernel = bytesPerPixel == 4 ? gatherRow<std::uint32_t> : gatherRow<std::uint16_t>;
  // With equal widths the row is the source run starting at this pixel.
  const std::int64_t straightOffset = (p.srcLeft + firstColumn) * bytesPerPixel;

  AxisWalk walk(static_cast<std::uint64_t>(p.srcH), static_cast<std::uint64_t>(p.dstH),
                static_cast<std::uint64_t>(p.top - p.dstTop));
  const std::uint8_t* previousDst = nullptr;
  std::uint64_t previousSy = 0;
  for (std::size_t y = 0; y < rows; ++y, dstRow += dst.stride, walk.next()) {
    const std::uint64_t sy = walk.pos();
    if (previousDst != nullptr && sy == previousSy) {
      std::memcpy(dstRow, previousDst, rowBytes);
    } else {
      const std::uint8_t* srcRow = src.pixels + (p.srcTop + static_cast<std::int64_t>(sy)) * src.stride;
      if (sameWidth)
        std::memcpy(dstRow, srcRow + straightOffset, rowBytes);
      else
        kernel(srcRow, map.data(), dstRow, columns);
    }
    previousDst = dstRow;
    previousSy = sy;
  }
}

}  // namespace blit
