// The pixel loops of the BMP decoder, one specialised for each layout
// (indexed 1/2/4/8 bpp, 24 bpp, plain 32 bpp, bit fields, RLE8, RLE4). The
// inner loops read raw bytes and never test the format per pixel, and write
// each pixel once into the caller's memory: uncompressed rows are converted
// where they lie (in the file held whole, or in the window a Source fills);
// RLE fills the pixels its stream skips with transparent black as
// the cursor passes them, since the cursor only moves forward through the
// stored rows. 24-bit rows use SSSE3 shuffles where the CPU has them.

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/bmp/layout.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

static_assert(std::endian::native == std::endian::little, "the pixel loops load little-endian words natively");

namespace bmp::detail {
namespace {

// 1, 2, 4 or 8 bits per pixel, most significant bits first.
template <int Bpp>
void indexedRow(const std::uint8_t* s, std::uint32_t* d, std::int32_t width, const std::uint32_t* pal) {
  constexpr int kPerByte = 8 / Bpp;
  constexpr unsigned kMask = (1u << Bpp) - 1;
  const std::int32_t whole = width / kPerByte;
  for (std::int32_t i = 0; i < whole; ++i, d += kPerByte) {
    const unsigned b = s[i];
    for (int k = 0; k < kPerByte; ++k) d[k] = pal[(b >> (8 - Bpp * (k + 1))) & kMask];
  }
  if constexpr (kPerByte > 1) {
    const std::int32_t rest = width % kPerByte;
    const unsigned b = rest > 0 ? s[whole] : 0u;
    for (int k = 0; k < rest; ++k) d[k] = pal[(b >> (8 - Bpp * (k + 1))) & kMask];
  }
}

#if defined(__x86_64__) || defined(__i386__)
#define BF_BMP_SSSE3 1
// Converts `count` pixels (a multiple of 16) of B, G, R bytes with SSSE3
// byte shuffles. Reads 4 bytes past the last pixel: the caller keeps them
// inside the data. `next` (0 for none) is the row read after this one: it is
// prefetched alongside, as the hardware does not foresee rows read backwards.
__attribute__((target("ssse3"))) void rgb24Ssse3(const std::uint8_t* s, std::uint32_t* d, std::int32_t count,
                                                 const std::uint8_t* next) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(kOpaque));
  for (std::int32_t x = 0; x < count; x += 16, s += 48, d += 16) {
    if (next != nullptr) _mm_prefetch(reinterpret_cast<const char*>(next + 3 * std::size_t(x)), _MM_HINT_T0);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 24));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 36));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_shuffle_epi8(a, spread), alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4), _mm_or_si128(_mm_shuffle_epi8(b, spread), alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_or_si128(_mm_shuffle_epi8(c, spread), alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 12), _mm_or_si128(_mm_shuffle_epi8(e, spread), alpha));
  }
}
#endif

// B, G, R bytes, four pixels at a time from three 32-bit words; `simd` pixels
// first with SSSE3 where the CPU has it (0 otherwise).
void rgb24Row(const std::uint8_t* s, std::uint32_t* d, std::int32_t width, std::int32_t simd,
              [[maybe_unused]] const std::uint8_t* next) {
  std::int32_t x = 0;
#if BF_BMP_SSSE3
  rgb24Ssse3(s, d, simd, next);
  x = simd;
  s += 3 * std::size_t(simd);
  d += simd;
#endif
  for (; x + 4 <= width; x += 4, s += 12, d += 4) {
    const std::uint32_t a = load32(s), b = load32(s + 4), c = load32(s + 8);
    d[0] = kOpaque | (a & 0xFFFFFF);
    d[1] = kOpaque | (a >> 24) | ((b & 0xFFFF) << 8);
    d[2] = kOpaque | (b >> 16) | ((c & 0xFF) << 16);
    d[3] = kOpaque | (c >> 8);
  }
  for (; x < width; ++x, s += 3, ++d)
    *d = kOpaque | (static_cast<std::uint32_t>(s[2]) << 16) | (static_cast<std::uint32_t>(s[1]) << 8) | s[0];
}

// X8R8G8B8 (or A8R8G8B8 when alpha is wanted): the stored word as it is.
void rgb32Row(const std::uint8_t* s, std::uint32_t* d, std::int32_t width, std::uint32_t alphaOr) {
  for (std::int32_t x = 0; x < width; ++x) d[x] = load32(s + 4 * std::size_t(x)) | alphaOr;
}

// One bit-field channel: where it is and how to scale it to 8 bits.
struct Channel {
  unsigned shift = 0;
  std::uint32_t max = 0;  // 2^bits - 1; 0 for an absent (alpha) channel
  std::array<std::uint8_t, 4096> lut{};

  static constexpr unsigned kLutBits = 12;

  explicit Channel(std::uint32_t mask) {
    if (mask == 0) {
      lut[0] = 255;  // absent alpha: opaque
      return;
    }
    shift = static_cast<unsigned>(std::countr_zero(mask));
    max = mask >> shift;
    if (max < (1u << kLutBits))
      for (std::uint32_t v = 0; v <= max; ++v) lut[v] = scale(v);
  }
  bool wide() const { return max >= (1u << kLutBits); }
  // round(v * 255 / max); never exactly half, as max is odd.
  std::uint8_t scale(std::uint32_t v) const {
    return static_cast<std::uint8_t>((std::uint64_t{v} * 510 + max) / (std::uint64_t{max} * 2));
  }
  std::uint32_t fromLut(std::uint32_t px) const { return lut[(px >> shift) & max]; }
  std::uint32_t slow(std::uint32_t px) const { return max == 0 ? 255u : scale((px >> shift) & max); }
};

using Channels = std::array<Channel, 4>;  // red, green, blue, alpha

// 16- or 32-bit words through four channels; Wide channels (over 12 bits)
// are scaled by division instead of a table.
template <typename Word, bool Wide>
void bitfieldsRow(const std::uint8_t* s, std::uint32_t* d, std::int32_t width, const Channels& ch) {
  for (std::int32_t x = 0; x < width; ++x, s += sizeof(Word)) {
    std::uint32_t px;
    if constexpr (sizeof(Word) == 2)
      px = le16(s);
    else
      px = load32(s);
    if constexpr (Wide)
      d[x] = (ch[3].slow(px) << 24) | (ch[0].slow(px) << 16) | (ch[1].slow(px) << 8) | ch[2].slow(px);
    else
      d[x] = (ch[3].fromLut(px) << 24) | (ch[0].fromLut(px) << 16) | (ch[1].fromLut(px) << 8) | ch[2].fromLut(px);
  }
}

// Writes the picture's rows into `out`, each made by convert(stored row,
// its place in `out`, the stored row read next or nullptr). Data held whole
// are written top row first; a bottom-up file is then read backwards, and
// the row read next is named for prefetching. Data from a Source are read
// in the order they come, each row checked to be there.
template <typename Convert>
Error writeRows(const Layout& l, Input& in, std::uint32_t* out, Convert&& convert) {
  const auto rowAt = [&](std::int32_t stored) {
    const std::int32_t y = l.topDown ? stored : l.height - 1 - stored;
    return out + std::size_t(y) * std::size_t(l.width);
  };
  if (in.whole()) {
    const std::uint8_t* data = in.data();
    for (std::int32_t y = 0; y < l.height; ++y) {
      const std::int32_t stored = l.topDown ? y : l.height - 1 - y;
      const std::uint8_t* s = data + std::size_t(stored) * l.stride;
      convert(s, out + std::size_t(y) * std::size_t(l.width), !l.topDown && stored > 0 ? s - l.stride : nullptr);
    }
    return {};
  }
  const std::uint64_t start = in.passed();
  for (std::int32_t stored = 0; stored < l.height; ++stored) {
    // The row with its padding, which the last row may lack.
    if (in.want(l.stride) < l.rowBytes) return truncatedPixels(l, in.passed() - start + in.available());
    convert(in.data(), rowAt(stored), nullptr);
    in.advance(std::min(l.stride, in.available()));
  }
  return {};
}

Error decodeUncompressed(const Layout& l, Input& in, std::uint32_t* out) {
  const std::int32_t w = l.width;
  const std::uint32_t* pal = l.palette.data();
  switch (l.format) {
    case Format::indexed:
      switch (l.bitCount) {
        case 1: return writeRows(l, in, out, [&](auto s, auto d, auto) { indexedRow<1>(s, d, w, pal); });
        case 2: return writeRows(l, in, out, [&](auto s, auto d, auto) { indexedRow<2>(s, d, w, pal); });
        case 4: return writeRows(l, in, out, [&](auto s, auto d, auto) { indexedRow<4>(s, d, w, pal); });
        default: return writeRows(l, in, out, [&](auto s, auto d, auto) { indexedRow<8>(s, d, w, pal); });
      }
    case Format::rgb24: {
#if BF_BMP_SSSE3
      const bool ssse3 = __builtin_cpu_supports("ssse3");
#else
      const bool ssse3 = false;
#endif
      const std::uint8_t* limit = in.limit();
      return writeRows(l, in, out, [&](const std::uint8_t* s, std::uint32_t* d, const std::uint8_t* next) {
        // Whole groups of 16 whose 4-byte over-read stays inside the memory.
        const std::size_t avail = static_cast<std::size_t>(limit - s);
        const std::size_t fit = avail >= 4 ? (avail - 4) / 3 : 0;
        const std::int32_t simd = ssse3 ? static_cast<std::int32_t>(std::min(fit, std::size_t(w))) & ~15 : 0;
        rgb24Row(s, d, w, simd, next);
      });
    }
    case Format::rgb32: return writeRows(l, in, out, [&](auto s, auto d, auto) { rgb32Row(s, d, w, kOpaque); });
    case Format::bitfields: {
      const auto& m = l.masks;
      if (l.bitCount == 32 && m[0] == 0x00FF0000 && m[1] == 0x0000FF00 && m[2] == 0x000000FF &&
          (m[3] == 0 || m[3] == 0xFF000000)) {
        const std::uint32_t alphaOr = m[3] == 0 ? kOpaque : 0;
        return writeRows(l, in, out, [&](auto s, auto d, auto) { rgb32Row(s, d, w, alphaOr); });
      }
      const Channels ch = {Channel(m[0]), Channel(m[1]), Channel(m[2]), Channel(m[3])};
      const bool wide = ch[0].wide() || ch[1].wide() || ch[2].wide() || ch[3].wide();
      if (l.bitCount == 16 && wide)
        return writeRows(l, in, out, [&](auto s, auto d, auto) { bitfieldsRow<std::uint16_t, true>(s, d, w, ch); });
      if (l.bitCount == 16)
        return writeRows(l, in, out, [&](auto s, auto d, auto) { bitfieldsRow<std::uint16_t, false>(s, d, w, ch); });
      if (wide)
        return writeRows(l, in, out, [&](auto s, auto d, auto) { bitfieldsRow<std::uint32_t, true>(s, d, w, ch); });
      return writeRows(l, in, out, [&](auto s, auto d, auto) { bitfieldsRow<std::uint32_t, false>(s, d, w, ch); });
    }
    case Format::rle8:
    case Format::rle4: return {};  // not here
  }
  return {};
}

// RLE8 and RLE4. Stored row y is picture row height-1-y (RLE is bottom-up).
// The cursor may sit at x == width (end of a row) and at y == height (after
// the last row's end-of-line); nothing may be written there.
// NOTE: runs, literals, end-of-line and delta all move the cursor forward in
// stored order (y * width + x), so everything between `filled_` and the
// cursor is what the stream skipped: it is made transparent black just
// before the next write and at the end, and no pixel is written twice.
template <bool Four>
class RleDecoder {
 public:
  RleDecoder(const Layout& l, Input& in, std::uint32_t* pixels)
      : in_(in), pal_(l.palette.data()), pixels_(pixels), w_(l.width), h_(l.height) {}

  // Reads codes up to the end of the bitmap or of the data.
  Error decode() {
    for (;;) {
      if (in_.want(2) < 2) return endOfData();
      const unsigned count = in_.data()[0], value = in_.data()[1];
      in_.advance(2);
      // A run, or after a 0 an escape: end of line, of bitmap, a delta, a literal.
      bool ok = true;
      if (count > 0) {
        ok = run(count, value);
      } else {
        switch (value) {
          case 0: ok = endOfLine(); break;
          case 1: return endOfBitmap();
          case 2: ok = delta(); break;
          default: ok = literal(value); break;
        }
      }
      if (!ok) return std::move(error_);
    }
  }

 private:
  static constexpr const char* kName = Four ? "RLE4" : "RLE8";

  // The steps below return false once they failed, which error_ then names.
  bool refuse(ErrorCode code, const std::string& what) {
    error_ = fail(code, kName + what);
    return false;
  }

  // `count` pixels of the one or two colours of `value`.
  bool run(unsigned count, unsigned value) {
    if (y_ >= h_ || count > unsigned(w_ - x_))
      return refuse(ErrorCode::bad_rle, " run of " + std::to_string(count) + " pixels leaves the picture" + where());
    std::uint32_t* d = at(count);
    if constexpr (Four) {
      const std::uint32_t c[2] = {pal_[value >> 4], pal_[value & 15]};
      for (unsigned i = 0; i < count; ++i) d[i] = c[i & 1];
    } else {
      std::fill_n(d, count, pal_[value]);
    }
    x_ += static_cast<std::int32_t>(count);
    return true;
  }

  bool endOfLine() {
    if (y_ >= h_) return refuse(ErrorCode::bad_rle, " end-of-line moves below the last row");
    ++y_;
    x_ = 0;
    return true;
  }

  Error endOfBitmap() {
    clearTo(total());
    return {};
  }

  // Two more bytes: how far right and up (in stored rows) the cursor moves.
  bool delta() {
    if (in_.want(2) < 2) return refuse(ErrorCode::truncated, " delta runs past the end of the data");
    const std::int32_t nx = x_ + in_.data()[0], ny = y_ + in_.data()[1];
    in_.advance(2);
    if (nx > w_ || ny >= h_)
      return refuse(ErrorCode::bad_rle, " delta of (" + std::to_string(nx - x_) + ", " + std::to_string(ny - y_) +
                                            ") leaves the picture" + where());
    x_ = nx;
    y_ = ny;
    return true;
  }

  // `count` pixels as they are stored, padded to a 16-bit boundary.
  bool literal(unsigned count) {
    const std::size_t bytes = Four ? (count + 1) / 2 : count, padded = (bytes + 1) & ~std::size_t{1};
    if (y_ >= h_ || count > unsigned(w_ - x_))
      return refuse(ErrorCode::bad_rle,
                    " literal of " + std::to_string(count) + " pixels leaves the picture" + where());
    if (in_.want(padded) < bytes) return refuse(ErrorCode::truncated, " literal runs past the end of the data");
    std::uint32_t* d = at(count);
    const std::uint8_t* src = in_.data();
    if constexpr (Four) {
      for (unsigned i = 0; i < count; ++i) d[i] = pal_[(i & 1) ? (src[i / 2] & 15) : (src[i / 2] >> 4)];
    } else {
      for (unsigned i = 0; i < count; ++i) d[i] = pal_[src[i]];
    }
    in_.advance(std::min(in_.available(), padded));
    x_ += static_cast<std::int32_t>(count);
    return true;
  }

  // The data may end without an end-of-bitmap code once the last row is
  // complete (or ended by its end-of-line).
  Error endOfData() {
    if (y_ >= h_ || (y_ == h_ - 1 && x_ == w_)) return endOfBitmap();
    return fail(ErrorCode::truncated, std::string(kName) + " data ends before the last row");
  }

  std::size_t total() const { return std::size_t(w_) * std::size_t(h_); }
  std::string where() const { return " at row " + std::to_string(y_) + ", column " + std::to_string(x_); }

  // Clears the skipped pixels up to stored position `to`, row piece by row piece.
  void clearTo(std::size_t to) {
    const std::size_t uw = std::size_t(w_);
    while (filled_ < to) {
      const std::size_t row = filled_ / uw, col = filled_ % uw, len = std::min(to - filled_, uw - col);
      std::fill_n(pixels_ + (std::size_t(h_) - 1 - row) * uw + col, len, 0u);
      filled_ += len;
    }
  }

  // Where a write of `count` pixels at the cursor goes, after clearing what it skipped.
  std::uint32_t* at(unsigned count) {
    const std::size_t uw = std::size_t(w_), pos = std::size_t(y_) * uw + std::size_t(x_);
    clearTo(pos);
    filled_ = pos + count;
    return pixels_ + std::size_t(h_ - 1 - y_) * uw + std::size_t(x_);
  }

  Input& in_;
  const std::uint32_t* pal_;
  std::uint32_t* pixels_;
  const std::int32_t w_, h_;
  std::size_t filled_ = 0;  // stored pixels before this are written
  std::int32_t x_ = 0, y_ = 0;
  Error error_;
};

}  // namespace

Input::Input(Source& source, std::span<std::uint8_t> window)
    : pos_(window.data()),
      end_(window.data()),
      limit_(window.data() + window.size()),
      source_(&source),
      window_(window.data()),
      capacity_(window.size() - kOverRead) {
  // What the loops read past the data is never filled: make it defined.
  std::fill_n(window_ + capacity_, kOverRead, std::uint8_t{0});
}

std::size_t Input::refill(std::size_t n) {
  const std::size_t kept = available();
  std::memmove(window_, pos_, kept);
  pos_ = window_;
  end_ = window_ + kept;
  while (available() < n && !ended_) {
    const std::size_t got = source_->read({window_ + available(), capacity_ - available()});
    ended_ = got == 0;
    end_ += got;
  }
  return available();
}

void Input::skip(std::uint64_t n) {
  while (n > 0 && want(1) > 0) {
    const std::size_t step = std::size_t(std::min<std::uint64_t>(n, available()));
    advance(step);
    n -= step;
  }
}

Error decodeLayout(const Layout& l, Input& in, std::uint32_t* out) {
  switch (l.format) {
    case Format::rle8: return RleDecoder<false>(l, in, out).decode();
    case Format::rle4: return RleDecoder<true>(l, in, out).decode();
    default: return decodeUncompressed(l, in, out);
  }
}

}  // namespace bmp::detail
