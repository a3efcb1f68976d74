// BMP decoder. decode() runs in two steps: parse the file and DIB headers
// into a Layout (every field checked, every size computed in 64 bits and
// compared with the bytes the file really has), then run one loop
// specialised for the pixel layout (indexed 1/2/4/8 bpp, 24 bpp, plain
// 32 bpp, bit fields, RLE8, RLE4). The inner loops read raw bytes and never
// test the format per pixel. Every loop writes straight into the caller's
// memory (decodeInto) and writes each pixel once: uncompressed rows are
// converted in place; RLE fills the pixels its stream skips with
// transparent black as the cursor passes them, since the cursor only moves
// forward through the stored rows. decode() sizes a vector and decodes into
// it. 24-bit rows use SSSE3 shuffles where the CPU has them. The host is
// little-endian (words are loaded as they lie in memory).
//
// The policies where files disagree or lie are listed in bmp.h.

#include "platform/bmp/bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

static_assert(std::endian::native == std::endian::little, "the pixel loops load little-endian words natively");

namespace bmp {
namespace {

constexpr std::uint64_t kFileHeaderSize = 14;
constexpr std::uint32_t kOpaque = 0xFF000000u;

enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitfields = 3,
  kJpeg = 4,
  kPng = 5,
  kAlphaBitfields = 6,
};

enum class HeaderKind { core, os2, windows };

enum class Format { indexed, rgb24, rgb32, bitfields, rle8, rle4 };

// Everything decode() needs after the headers were checked.
struct Layout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool topDown = false;
  int bitCount = 0;
  Format format = Format::indexed;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
  std::array<std::uint32_t, 256> palette{};
  std::span<const std::uint8_t> data;  // from bfOffBits to the end of the file
  std::size_t stride = 0;              // bytes per stored row (uncompressed)
};

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Unaligned native load; the pixel loops rely on a little-endian host.
std::uint32_t load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A mask as it appears in messages, 0x0000F800.
std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// An error naming what is wrong.
Error fail(ErrorCode code, std::string message) { return Error{code, std::move(message)}; }

// Bits of the DIB header as they are read, before any check.
struct DibHeader {
  HeaderKind kind = HeaderKind::windows;
  std::uint32_t size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t planes = 0;
  std::uint32_t bitCount = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t colorsUsed = 0;
};

// Tells the header versions apart by their size: 40, 52 and 56 are Windows
// headers although OS/2 2.x headers may have any size from 16 to 64.
Error classifyHeader(std::uint32_t size, HeaderKind& kind) {
  switch (size) {
    case 12: kind = HeaderKind::core; return {};
    case 40:
    case 52:
    case 56:
    case 108:
    case 124: kind = HeaderKind::windows; return {};
    default: break;
  }
  if (size >= 16 && size <= 64) {
    kind = HeaderKind::os2;
    return {};
  }
  return fail(ErrorCode::bad_header, "unknown DIB header size " + std::to_string(size));
}

// Reads the fields a header of this size has; absent OS/2 2.x fields stay 0.
DibHeader readDibHeader(const std::uint8_t* h, std::uint32_t size, HeaderKind kind) {
  DibHeader d;
  d.kind = kind;
  d.size = size;
  if (kind == HeaderKind::core) {
    d.width = le16(h + 4);
    d.height = le16(h + 6);
    d.planes = le16(h + 8);
    d.bitCount = le16(h + 10);
    return d;
  }
  d.width = static_cast<std::int32_t>(le32(h + 4));
  d.height = static_cast<std::int32_t>(le32(h + 8));
  d.planes = le16(h + 12);
  d.bitCount = le16(h + 14);
  if (size >= 20) d.compression = le32(h + 16);
  if (size >= 36) d.colorsUsed = le32(h + 32);
  return d;
}

// Checks the compression against the header kind and the depth, and picks
// the row loop.
Error chooseFormat(const DibHeader& d, Format& format) {
  const std::uint32_t bpp = d.bitCount;
  const std::string depth = std::to_string(bpp) + " bits per pixel";
  // OS/2 2.x numbers its compressions differently from 3 on and has no bit fields.
  if (d.kind == HeaderKind::os2 && d.compression == 3)
    return fail(ErrorCode::bad_compression, "OS/2 Huffman 1D compression is not supported");
  if (d.kind == HeaderKind::os2 && d.compression == 4)
    return fail(ErrorCode::bad_compression, "OS/2 RLE24 compression is not supported");
  if (d.kind == HeaderKind::os2 && d.compression > 4)
    return fail(ErrorCode::bad_compression, "unknown OS/2 compression " + std::to_string(d.compression));
  switch (d.compression) {
    case kRgb:
      switch (bpp) {
        case 1:
        case 2:
        case 4:
        case 8: format = Format::indexed; return {};
        case 16: format = Format::bitfields; return {};
        case 24: format = Format::rgb24; return {};
        case 32: format = Format::rgb32; return {};
        default: return fail(ErrorCode::bad_bit_count, depth + " is not supported");
      }
    case kRle8:
      if (bpp != 8) return fail(ErrorCode::bad_compression, "RLE8 needs 8 bits per pixel, not " + std::to_string(bpp));
      format = Format::rle8;
      return {};
    case kRle4:
      if (bpp != 4) return fail(ErrorCode::bad_compression, "RLE4 needs 4 bits per pixel, not " + std::to_string(bpp));
      format = Format::rle4;
      return {};
    case kBitfields:
    case kAlphaBitfields:
      if (bpp != 16 && bpp != 32)
        return fail(ErrorCode::bad_compression, "bit fields need 16 or 32 bits per pixel, not " + std::to_string(bpp));
      format = Format::bitfields;
      return {};
    case kJpeg: return fail(ErrorCode::embedded_image, "embedded JPEG pictures are not supported");
    case kPng: return fail(ErrorCode::embedded_image, "embedded PNG pictures are not supported");
    default: return fail(ErrorCode::bad_compression, "unknown compression " + std::to_string(d.compression));
  }
}

// Width must be positive, height non-zero (negative: top-down), both capped.
Error checkDimensions(const DibHeader& d, Layout& out) {
  if (d.width <= 0) return fail(ErrorCode::bad_dimensions, "width " + std::to_string(d.width) + " is not positive");
  if (d.width > kMaxDimension)
    return fail(ErrorCode::bad_dimensions,
                "width " + std::to_string(d.width) + " is over the limit of " + std::to_string(kMaxDimension));
  if (d.height == 0) return fail(ErrorCode::bad_dimensions, "height is 0");
  // NOTE: |INT32_MIN| is not an int32; the cap below rejects it with the rest.
  const std::int64_t rows = d.height < 0 ? -d.height : d.height;
  if (rows > kMaxDimension)
    return fail(ErrorCode::bad_dimensions,
                "height " + std::to_string(d.height) + " is over the limit of " + std::to_string(kMaxDimension));
  out.width = static_cast<std::int32_t>(d.width);
  out.height = static_cast<std::int32_t>(rows);
  out.topDown = d.height < 0;
  return {};
}

// Channel names in the order of Layout::masks.
std::string maskName(int channel) {
  static constexpr const char* kNames[] = {"red", "green", "blue", "alpha"};
  return kNames[channel];
}

// Colour masks non-zero, every mask contiguous, inside the pixel and disjoint.
Error checkMasks(const std::array<std::uint32_t, 4>& masks, int bitCount) {
  const std::uint64_t pixelMask = (std::uint64_t{1} << bitCount) - 1;
  for (int c = 0; c < 4; ++c) {
    const std::uint32_t m = masks[c];
    if (m == 0) {
      if (c == 3) continue;  // no alpha
      return fail(ErrorCode::bad_masks, maskName(c) + " mask is zero");
    }
    if ((m & ~pixelMask) != 0)
      return fail(ErrorCode::bad_masks,
                  maskName(c) + " mask " + hex(m) + " is wider than " + std::to_string(bitCount) + " bits");
    const std::uint32_t shifted = m >> std::countr_zero(m);
    if ((shifted & (shifted + 1)) != 0)
      return fail(ErrorCode::bad_masks, maskName(c) + " mask " + hex(m) + " is not contiguous");
    for (int o = 0; o < c; ++o)
      if ((masks[o] & m) != 0)
        return fail(ErrorCode::bad_masks, maskName(o) + " and " + maskName(c) + " masks overlap");
  }
  return {};
}

// Parses and checks everything before the pixels.
Error parse(std::span<const std::uint8_t> file, Layout& out) {
  const std::uint64_t fileSize = file.size();
  if (fileSize < 2 || file[0] != 'B' || file[1] != 'M')
    return fail(ErrorCode::bad_signature, "file does not start with \"BM\"");
  if (fileSize < kFileHeaderSize + 4) return fail(ErrorCode::truncated, "file ends inside the BMP headers");
  const std::uint64_t offBits = le32(file.data() + 10);
  const std::uint32_t headerSize = le32(file.data() + kFileHeaderSize);

  HeaderKind kind{};
  if (Error e = classifyHeader(headerSize, kind); e.code != ErrorCode::none) return e;
  if (kFileHeaderSize + headerSize > fileSize)
    return fail(ErrorCode::truncated, "file ends inside the " + std::to_string(headerSize) + "-byte DIB header");
  const std::uint8_t* h = file.data() + kFileHeaderSize;
  const DibHeader d = readDibHeader(h, headerSize, kind);

  if (d.planes != 1)
    return fail(ErrorCode::bad_header, "plane count is " + std::to_string(d.planes) + ", not 1");
  if (Error e = chooseFormat(d, out.format); e.code != ErrorCode::none) return e;
  if (Error e = checkDimensions(d, out); e.code != ErrorCode::none) return e;
  out.bitCount = static_cast<int>(d.bitCount);
  const bool rle = out.format == Format::rle8 || out.format == Format::rle4;
  if (rle && out.topDown) return fail(ErrorCode::bad_compression, "RLE compressed rows cannot be top-down");

  // Masks: in the header from 52 bytes on (alpha from 56), after a 40-byte one.
  std::uint64_t headersEnd = kFileHeaderSize + headerSize;
  if (d.compression == kBitfields || d.compression == kAlphaBitfields) {
    int count = d.compression == kAlphaBitfields ? 4 : 3;
    const std::uint8_t* m = h + 40;
    if (headerSize == 40) {
      if (headersEnd + 4u * count > fileSize)
        return fail(ErrorCode::truncated, "bit-field masks run past the end of the file");
      m = file.data() + headersEnd;
      headersEnd += 4u * count;
    } else {
      count = headerSize >= 56 ? 4 : 3;  // a 52-byte header has no alpha mask
    }
    for (int c = 0; c < count; ++c) out.masks[c] = le32(m + 4 * c);
    if (Error e = checkMasks(out.masks, out.bitCount); e.code != ErrorCode::none) return e;
  } else if (out.bitCount == 16) {
    out.masks = {0x7C00, 0x03E0, 0x001F, 0};
  } else {
    out.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  }

  if (offBits < headersEnd)
    return fail(ErrorCode::bad_header, "bfOffBits " + std::to_string(offBits) + " points inside the headers");

  // Palette: between the headers and bfOffBits.
  // A count beyond what the depth can index (256 for a depth without
  // indices) is only believed when the file holds that many entries.
  const std::uint64_t entrySize = kind == HeaderKind::core ? 3 : 4;
  const bool indexed = out.format == Format::indexed || rle;
  const std::uint64_t maxEntries = indexed ? std::uint64_t{1} << out.bitCount : 256;
  if (d.colorsUsed > maxEntries && headersEnd + d.colorsUsed * entrySize > fileSize)
    return fail(ErrorCode::bad_palette,
                "palette of " + std::to_string(d.colorsUsed) + " entries runs past the end of the file");
  out.palette.fill(kOpaque);
  if (indexed) {
    const std::uint64_t room = (offBits - headersEnd) / entrySize;
    const std::uint64_t claimed = d.colorsUsed != 0 ? d.colorsUsed : maxEntries;
    const std::uint64_t entries = std::min({claimed, maxEntries, room});
    if (headersEnd + entries * entrySize > fileSize)
      return fail(ErrorCode::truncated, "palette runs past the end of the file");
    const std::uint8_t* p = file.data() + headersEnd;
    for (std::uint64_t i = 0; i < entries; ++i, p += entrySize)
      out.palette[i] = kOpaque | (static_cast<std::uint32_t>(p[2]) << 16) |
                       (static_cast<std::uint32_t>(p[1]) << 8) | p[0];
  }

  out.data = offBits < fileSize ? file.subspan(offBits) : std::span<const std::uint8_t>{};
  if (rle) {
    const std::uint64_t pixels = std::uint64_t(out.width) * std::uint64_t(out.height);
    if (pixels > kMaxRlePixels)
      return fail(ErrorCode::too_large, "RLE picture of " + std::to_string(out.width) + "x" +
                                            std::to_string(out.height) + " is over the limit of " +
                                            std::to_string(kMaxRlePixels) + " pixels");
    return {};
  }
  const std::uint64_t rowBits = std::uint64_t(out.width) * std::uint64_t(out.bitCount);
  const std::uint64_t stride = (rowBits + 31) / 32 * 4;
  // The last row may lack its padding.
  const std::uint64_t needed = stride * std::uint64_t(out.height - 1) + (rowBits + 7) / 8;
  if (out.data.size() < needed)
    return fail(ErrorCode::truncated, "pixel data is truncated: " + std::to_string(out.data.size()) + " of " +
                                          std::to_string(needed) + " bytes present");
  out.stride = static_cast<std::size_t>(stride);
  return {};
}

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
  for (std::int32_t x = 0; x < width; ++x) d[x] = load32(s + 4 * x) | alphaOr;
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

// Writes the picture's rows into `out`, top row first, each made by
// convert(stored row, its place in `out`).
template <typename Convert>
void writeRows(const Layout& l, std::uint32_t* out, Convert&& convert) {
  for (std::int32_t y = 0; y < l.height; ++y) {
    const std::int32_t stored = l.topDown ? y : l.height - 1 - y;
    convert(l.data.data() + std::size_t(stored) * l.stride, out + std::size_t(y) * std::size_t(l.width));
  }
}

void decodeUncompressed(const Layout& l, std::uint32_t* out) {
  const std::int32_t w = l.width;
  const std::uint32_t* pal = l.palette.data();
  switch (l.format) {
    case Format::indexed:
      switch (l.bitCount) {
        case 1: return writeRows(l, out, [&](auto s, auto d) { indexedRow<1>(s, d, w, pal); });
        case 2: return writeRows(l, out, [&](auto s, auto d) { indexedRow<2>(s, d, w, pal); });
        case 4: return writeRows(l, out, [&](auto s, auto d) { indexedRow<4>(s, d, w, pal); });
        default: return writeRows(l, out, [&](auto s, auto d) { indexedRow<8>(s, d, w, pal); });
      }
    case Format::rgb24: {
#if BF_BMP_SSSE3
      const bool ssse3 = __builtin_cpu_supports("ssse3");
#else
      const bool ssse3 = false;
#endif
      const std::uint8_t* end = l.data.data() + l.data.size();
      return writeRows(l, out, [&](const std::uint8_t* s, std::uint32_t* d) {
        // Whole groups of 16 whose 4-byte over-read stays inside the data.
        const std::size_t avail = static_cast<std::size_t>(end - s);
        const std::size_t fit = avail >= 4 ? (avail - 4) / 3 : 0;
        const std::int32_t simd = ssse3 ? static_cast<std::int32_t>(std::min(fit, std::size_t(w))) & ~15 : 0;
        const bool backwards = !l.topDown && s != l.data.data();
        rgb24Row(s, d, w, simd, backwards ? s - l.stride : nullptr);
      });
    }
    case Format::rgb32: return writeRows(l, out, [&](auto s, auto d) { rgb32Row(s, d, w, kOpaque); });
    case Format::bitfields: {
      const auto& m = l.masks;
      if (l.bitCount == 32 && m[0] == 0x00FF0000 && m[1] == 0x0000FF00 && m[2] == 0x000000FF &&
          (m[3] == 0 || m[3] == 0xFF000000)) {
        const std::uint32_t alphaOr = m[3] == 0 ? kOpaque : 0;
        return writeRows(l, out, [&](auto s, auto d) { rgb32Row(s, d, w, alphaOr); });
      }
      const Channels ch = {Channel(m[0]), Channel(m[1]), Channel(m[2]), Channel(m[3])};
      const bool wide = ch[0].wide() || ch[1].wide() || ch[2].wide() || ch[3].wide();
      if (l.bitCount == 16 && wide)
        return writeRows(l, out, [&](auto s, auto d) { bitfieldsRow<std::uint16_t, true>(s, d, w, ch); });
      if (l.bitCount == 16)
        return writeRows(l, out, [&](auto s, auto d) { bitfieldsRow<std::uint16_t, false>(s, d, w, ch); });
      if (wide) return writeRows(l, out, [&](auto s, auto d) { bitfieldsRow<std::uint32_t, true>(s, d, w, ch); });
      return writeRows(l, out, [&](auto s, auto d) { bitfieldsRow<std::uint32_t, false>(s, d, w, ch); });
    }
    case Format::rle8:
    case Format::rle4: return;  // not here
  }
}

// RLE8 and RLE4. Stored row y is picture row height-1-y (RLE is bottom-up).
// The cursor may sit at x == width (end of a row) and at y == height (after
// the last row's end-of-line); nothing may be written there.
// NOTE: runs, literals, end-of-line and delta all move the cursor forward in
// stored order (y * width + x), so everything between `filled` and the
// cursor is what the stream skipped: it is made transparent black just
// before the next write and at the end, and no pixel is written twice.
template <bool Four>
Error decodeRle(const Layout& l, std::uint32_t* pixels) {
  const char* name = Four ? "RLE4" : "RLE8";
  const std::uint8_t* s = l.data.data();
  const std::size_t n = l.data.size();
  const std::uint32_t* pal = l.palette.data();
  const std::int32_t w = l.width, h = l.height;
  const std::size_t uw = std::size_t(w), total = uw * std::size_t(h);
  std::size_t p = 0, filled = 0;
  std::int32_t x = 0, y = 0;
  const auto where = [&] { return " at row " + std::to_string(y) + ", column " + std::to_string(x); };
  // Clears the skipped pixels up to stored position `to`, row piece by row piece.
  const auto clearTo = [&](std::size_t to) {
    while (filled < to) {
      const std::size_t row = filled / uw, col = filled % uw, len = std::min(to - filled, uw - col);
      std::fill_n(pixels + (std::size_t(h) - 1 - row) * uw + col, len, 0u);
      filled += len;
    }
  };
  // Where a write of `count` pixels at the cursor goes, after clearing what it skipped.
  const auto at = [&](unsigned count) {
    const std::size_t pos = std::size_t(y) * uw + std::size_t(x);
    clearTo(pos);
    filled = pos + count;
    return pixels + std::size_t(h - 1 - y) * uw + std::size_t(x);
  };
  for (;;) {
    if (n - p < 2) {
      if (y >= h || (y == h - 1 && x == w)) {
        clearTo(total);
        return {};
      }
      return fail(ErrorCode::truncated, std::string(name) + " data ends before the last row");
    }
    const unsigned count = s[p], value = s[p + 1];
    p += 2;
    if (count > 0) {
      if (y >= h || count > unsigned(w - x))
        return fail(ErrorCode::bad_rle,
                    std::string(name) + " run of " + std::to_string(count) + " pixels leaves the picture" + where());
      std::uint32_t* d = at(count);
      if constexpr (Four) {
        const std::uint32_t c[2] = {pal[value >> 4], pal[value & 15]};
        for (unsigned i = 0; i < count; ++i) d[i] = c[i & 1];
      } else {
        std::fill_n(d, count, pal[value]);
      }
      x += static_cast<std::int32_t>(count);
      continue;
    }
    switch (value) {
      case 0:  // end of line
        if (y >= h) return fail(ErrorCode::bad_rle, std::string(name) + " end-of-line moves below the last row");
        ++y;
        x = 0;
        break;
      case 1:  // end of bitmap
        clearTo(total);
        return {};
      case 2: {  // delta
        if (n - p < 2) return fail(ErrorCode::truncated, std::string(name) + " delta runs past the end of the data");
        const std::int32_t nx = x + s[p], ny = y + s[p + 1];
        p += 2;
        if (nx > w || ny >= h)
          return fail(ErrorCode::bad_rle, std::string(name) + " delta of (" + std::to_string(nx - x) + ", " +
                                              std::to_string(ny - y) + ") leaves the picture" + where());
        x = nx;
        y = ny;
        break;
      }
      default: {  // literal: `value` pixels, padded to a 16-bit boundary
        const std::size_t bytes = Four ? (value + 1) / 2 : value;
        if (y >= h || value > unsigned(w - x))
          return fail(ErrorCode::bad_rle, std::string(name) + " literal of " + std::to_string(value) +
                                              " pixels leaves the picture" + where());
        if (n - p < bytes)
          return fail(ErrorCode::truncated, std::string(name) + " literal runs past the end of the data");
        std::uint32_t* d = at(value);
        const std::uint8_t* src = s + p;
        if constexpr (Four) {
          for (unsigned i = 0; i < value; ++i) d[i] = pal[(i & 1) ? (src[i / 2] & 15) : (src[i / 2] >> 4)];
        } else {
          for (unsigned i = 0; i < value; ++i) d[i] = pal[src[i]];
        }
        p += std::min(n - p, (bytes + 1) & ~std::size_t{1});
        x += static_cast<std::int32_t>(value);
        break;
      }
    }
  }
}

// Runs the loop of the layout over `out`, which holds width × height words.
Error decodeLayout(const Layout& l, std::uint32_t* out) {
  switch (l.format) {
    case Format::rle8: return decodeRle<false>(l, out);
    case Format::rle4: return decodeRle<true>(l, out);
    default: decodeUncompressed(l, out); return {};
  }
}

}  // namespace

Header probe(std::span<const std::uint8_t> file) {
  Header header;
  Layout l;
  if (Error e = parse(file, l); e.code != ErrorCode::none) {
    header.error = std::move(e);
    return header;
  }
  header.width = l.width;
  header.height = l.height;
  return header;
}

Error decodeInto(std::span<const std::uint8_t> file, std::span<std::uint32_t> out) {
  Layout l;
  if (Error e = parse(file, l); e.code != ErrorCode::none) return e;
  const std::size_t count = std::size_t(l.width) * std::size_t(l.height);
  if (out.size() < count)
    return fail(ErrorCode::too_large, "room for " + std::to_string(out.size()) + " pixels, the " +
                                          std::to_string(l.width) + "x" + std::to_string(l.height) +
                                          " picture needs " + std::to_string(count));
  return decodeLayout(l, out.data());
}

Result decode(std::span<const std::uint8_t> file) {
  Result result;
  Layout l;
  if (Error e = parse(file, l); e.code != ErrorCode::none) {
    result.error = std::move(e);
    return result;
  }
  Image& image = result.image;
  Error e;
  try {
    // NOTE: sizing the vector zero-fills it, one pass over the picture more
    // than decodeInto() into the caller's memory costs.
    image.pixels.resize(std::size_t(l.width) * std::size_t(l.height));
    e = decodeLayout(l, image.pixels.data());
  } catch (const std::bad_alloc&) {
    e = fail(ErrorCode::too_large,
             "not enough memory for a " + std::to_string(l.width) + "x" + std::to_string(l.height) + " picture");
  }
  if (e.code != ErrorCode::none) {
    result.image = Image{};
    result.error = std::move(e);
    return result;
  }
  image.width = l.width;
  image.height = l.height;
  return result;
}

}  // namespace bmp
