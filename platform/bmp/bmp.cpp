// BMP parser and the decoder's entry points. decode() runs in two steps:
// parse the file and DIB headers into a Layout (every field checked, every
// size computed in 64 bits and compared with the bytes the file really
// has), then run the pixel loop of that layout (pixels.cpp). decodeInto()
// writes straight into the caller's memory; decode() sizes a vector and
// decodes into it. A Stream parses the first bytes a Source gives, skips to
// the pixels and runs the same loops over a window it refills. The host is little-endian (words are loaded as they lie
// in memory).
//
// The policies where files disagree or lie are listed in bmp.h.

#include "platform/bmp/bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdio>
#include <new>
#include <utility>

#include "platform/bmp/layout.h"

namespace bmp {
namespace {

using namespace detail;

constexpr std::uint64_t kFileHeaderSize = 14;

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

// A mask as it appears in messages, 0x0000F800.
std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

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

// The most of a file parse() reads: the file header, the largest DIB
// header (bit-field masks after a 40-byte one end before it) and a palette
// of 256 four-byte entries.
constexpr std::size_t kHeadBytes = kFileHeaderSize + 124 + 256 * std::size_t(4);

// The file header and the DIB header, from the file's first bytes `file`:
// the signature, the header's size and kind, its fields and bfOffBits.
Error readHeaders(const std::uint8_t* file, std::uint64_t fileSize, DibHeader& d, std::uint64_t& offBits) {
  if (fileSize < 2 || file[0] != 'B' || file[1] != 'M')
    return fail(ErrorCode::bad_signature, "file does not start with \"BM\"");
  if (fileSize < kFileHeaderSize + 4) return fail(ErrorCode::truncated, "file ends inside the BMP headers");
  offBits = le32(file + 10);
  const std::uint32_t headerSize = le32(file + kFileHeaderSize);
  HeaderKind kind{};
  if (Error e = classifyHeader(headerSize, kind); e.code != ErrorCode::none) return e;
  if (kFileHeaderSize + headerSize > fileSize)
    return fail(ErrorCode::truncated, "file ends inside the " + std::to_string(headerSize) + "-byte DIB header");
  d = readDibHeader(file + kFileHeaderSize, headerSize, kind);
  return {};
}

// The channel masks: for bit fields, in the header from 52 bytes on (alpha
// from 56) or after a 40-byte one, which moves `headersEnd` past them;
// otherwise the implied 5-5-5 or 8-8-8 layout.
Error readMasks(const std::uint8_t* file, std::uint64_t fileSize, const DibHeader& d, Layout& out,
                std::uint64_t& headersEnd) {
  if (d.compression != kBitfields && d.compression != kAlphaBitfields) {
    out.masks = out.bitCount == 16 ? std::array<std::uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                                   : std::array<std::uint32_t, 4>{0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    return {};
  }
  int count = d.compression == kAlphaBitfields ? 4 : 3;
  const std::uint8_t* m = file + kFileHeaderSize + 40;
  if (d.size == 40) {
    if (headersEnd + 4 * std::uint64_t(count) > fileSize)
      return fail(ErrorCode::truncated, "bit-field masks run past the end of the file");
    m = file + headersEnd;
    headersEnd += 4 * std::uint64_t(count);
  } else {
    count = d.size >= 56 ? 4 : 3;  // a 52-byte header has no alpha mask
  }
  for (int c = 0; c < count; ++c) out.masks[c] = le32(m + 4 * std::size_t(c));
  return checkMasks(out.masks, out.bitCount);
}

// The palette, between the headers and bfOffBits. A count beyond what the
// depth can index (256 for a depth without indices) is only believed when
// the file holds that many entries.
Error readPalette(const std::uint8_t* file, std::uint64_t fileSize, const DibHeader& d, std::uint64_t headersEnd,
                  std::uint64_t offBits, Layout& out) {
  const std::uint64_t entrySize = d.kind == HeaderKind::core ? 3 : 4;
  const bool indexed = out.format == Format::indexed || out.format == Format::rle8 || out.format == Format::rle4;
  const std::uint64_t maxEntries = indexed ? std::uint64_t{1} << out.bitCount : 256;
  if (d.colorsUsed > maxEntries && headersEnd + d.colorsUsed * entrySize > fileSize)
    return fail(ErrorCode::bad_palette,
                "palette of " + std::to_string(d.colorsUsed) + " entries runs past the end of the file");
  out.palette.fill(kOpaque);
  if (!indexed) return {};
  const std::uint64_t room = (offBits - headersEnd) / entrySize;
  const std::uint64_t claimed = d.colorsUsed != 0 ? d.colorsUsed : maxEntries;
  const std::uint64_t entries = std::min({claimed, maxEntries, room});
  if (headersEnd + entries * entrySize > fileSize)
    return fail(ErrorCode::truncated, "palette runs past the end of the file");
  const std::uint8_t* p = file + headersEnd;
  for (std::uint64_t i = 0; i < entries; ++i, p += entrySize)
    out.palette[i] = kOpaque | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) |
                     p[0];
  return {};
}

// The size of the pixel data: RLE pictures held to kMaxRlePixels;
// uncompressed ones their rows' strides, all present in the file.
Error sizePixels(Layout& out) {
  if (out.format == Format::rle8 || out.format == Format::rle4) {
    const std::uint64_t pixels = std::uint64_t(out.width) * std::uint64_t(out.height);
    if (pixels > kMaxRlePixels)
      return fail(ErrorCode::too_large, "RLE picture of " + std::to_string(out.width) + "x" +
                                            std::to_string(out.height) + " is over the limit of " +
                                            std::to_string(kMaxRlePixels) + " pixels");
    return {};
  }
  // Under 2^21 bits a row: the sizes fit any size_t.
  const std::uint64_t rowBits = std::uint64_t(out.width) * std::uint64_t(out.bitCount);
  out.stride = static_cast<std::size_t>((rowBits + 31) / 32 * 4);
  out.rowBytes = static_cast<std::size_t>((rowBits + 7) / 8);
  if (out.dataSize < out.pixelBytes()) return truncatedPixels(out, out.dataSize);
  return {};
}

// Parses and checks everything before the pixels from `head`, the file's
// first bytes: all of them, or at least its first kHeadBytes.
Error parse(std::span<const std::uint8_t> head, std::uint64_t fileSize, Layout& out) {
  const std::uint8_t* file = head.data();
  DibHeader d;
  std::uint64_t offBits = 0;
  if (Error e = readHeaders(file, fileSize, d, offBits); e.code != ErrorCode::none) return e;
  if (d.planes != 1) return fail(ErrorCode::bad_header, "plane count is " + std::to_string(d.planes) + ", not 1");
  if (Error e = chooseFormat(d, out.format); e.code != ErrorCode::none) return e;
  if (Error e = checkDimensions(d, out); e.code != ErrorCode::none) return e;
  out.bitCount = static_cast<int>(d.bitCount);
  const bool rle = out.format == Format::rle8 || out.format == Format::rle4;
  if (rle && out.topDown) return fail(ErrorCode::bad_compression, "RLE compressed rows cannot be top-down");

  std::uint64_t headersEnd = kFileHeaderSize + d.size;
  if (Error e = readMasks(file, fileSize, d, out, headersEnd); e.code != ErrorCode::none) return e;
  if (offBits < headersEnd)
    return fail(ErrorCode::bad_header, "bfOffBits " + std::to_string(offBits) + " points inside the headers");
  if (Error e = readPalette(file, fileSize, d, headersEnd, offBits, out); e.code != ErrorCode::none) return e;
  out.offBits = offBits;
  out.dataSize = offBits < fileSize ? fileSize - offBits : 0;
  return sizePixels(out);
}

}  // namespace

Header probe(std::span<const std::uint8_t> file) {
  Header header;
  Layout l;
  if (Error e = parse(file, file.size(), l); e.code != ErrorCode::none) {
    header.error = std::move(e);
    return header;
  }
  header.width = l.width;
  header.height = l.height;
  return header;
}

namespace {

// The pixel data of a parsed file held whole.
Input pixelData(std::span<const std::uint8_t> file, const Layout& l) {
  return Input(l.offBits < file.size() ? file.subspan(std::size_t(l.offBits)) : std::span<const std::uint8_t>{});
}

Error checkRoom(const Layout& l, std::span<std::uint32_t> out) {
  const std::size_t count = std::size_t(l.width) * std::size_t(l.height);
  if (out.size() < count)
    return fail(ErrorCode::too_large, "room for " + std::to_string(out.size()) + " pixels, the " +
                                          std::to_string(l.width) + "x" + std::to_string(l.height) +
                                          " picture needs " + std::to_string(count));
  return {};
}

}  // namespace

Error decodeInto(std::span<const std::uint8_t> file, std::span<std::uint32_t> out) {
  Layout l;
  if (Error e = parse(file, file.size(), l); e.code != ErrorCode::none) return e;
  if (Error e = checkRoom(l, out); e.code != ErrorCode::none) return e;
  Input in = pixelData(file, l);
  return decodeLayout(l, in, out.data());
}

namespace detail {

struct StreamState {
  Input in;
  Layout layout;
};

}  // namespace detail

Stream::Stream(Source& source, std::uint64_t fileSize, std::span<std::uint8_t> window) {
  if (window.size() < kMinWindow) {
    header_.error = fail(ErrorCode::too_large, "a read window of " + std::to_string(window.size()) +
                                                   " bytes; at least " + std::to_string(kMinWindow) + " needed");
    return;
  }
  state_ = std::make_unique<StreamState>(StreamState{Input(source, window), Layout{}});
  Input& in = state_->in;
  // Fewer bytes than the headers may need: the file ends there.
  const std::size_t got = in.want(kHeadBytes);
  const std::uint64_t size = got < kHeadBytes ? std::min<std::uint64_t>(got, fileSize) : fileSize;
  if (Error e = parse({in.data(), got}, size, state_->layout); e.code != ErrorCode::none) {
    header_.error = std::move(e);
    return;
  }
  header_.width = state_->layout.width;
  header_.height = state_->layout.height;
}

Stream::~Stream() = default;

Error Stream::decodeInto(std::span<std::uint32_t> out) {
  if (!header_) return header_.error;
  const Layout& l = state_->layout;
  if (Error e = checkRoom(l, out); e.code != ErrorCode::none) return e;
  // A file that ends before its pixels leaves the loops no data, which they
  // report as for a file held whole.
  state_->in.skip(l.offBits);
  return decodeLayout(l, state_->in, out.data());
}

Result decode(std::span<const std::uint8_t> file) {
  Result result;
  Layout l;
  if (Error e = parse(file, file.size(), l); e.code != ErrorCode::none) {
    result.error = std::move(e);
    return result;
  }
  Image& image = result.image;
  Error e;
  try {
    // NOTE: sizing the vector zero-fills it, one pass over the picture more
    // than decodeInto() into the caller's memory costs.
    image.pixels.resize(std::size_t(l.width) * std::size_t(l.height));
    Input in = pixelData(file, l);
    e = decodeLayout(l, in, image.pixels.data());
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