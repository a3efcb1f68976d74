// Crafted BMP files for each layout and each fault class: a table per class,
// each row a small file built in code (bmp_fixture.h) with the exact picture
// or the error it must give.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bmp/bmp.h"
#include "tests/bmp/alloc_probe.h"
#include "tests/bmp/bmp_fixture.h"

// NOTE: the tables leave most fields at their defaults on purpose; g++ 12
// warns about that even for designated initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using bmp::ErrorCode;
using bmptest::build;
using bmptest::Fixture;
using Bytes = std::vector<std::uint8_t>;
using Pixels = std::vector<std::uint32_t>;

// Expected pixels are written 0xAARRGGBB. This value is also ORed in as a bare opaque alpha
// wherever a test assembles a colour from separate channels.
constexpr std::uint32_t kBlack = 0xFF000000;
constexpr std::uint32_t kWhite = 0xFFFFFFFF;
// A four-entry palette and its colours as decoded.
const std::vector<std::uint32_t> kPalette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
// Palette index i decodes to ci, so an expected row reads like the list of stored indices. All
// four are opaque, which keeps them distinct from the plain 0 that marks an RLE gap.
constexpr std::uint32_t c0 = 0xFF102030, c1 = 0xFF405060, c2 = 0xFF708090, c3 = 0xFFA0B0C0;

// Unscoped so that a value converts straight into Fixture::compression. The numbers only carry
// these meanings outside the OS/2 2.x headers: the header table below passes 3 and 4 with a
// 64-byte header and expects errors about Huffman and RLE24.
enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kJpeg = 4, kPng = 5, kAbf = 6 };

// Splits each word low byte first by shifting, so the bytes do not depend on the host's byte
// order. Row padding is the caller's job: three 16 bpp pixels fill 6 bytes, so those rows list a
// fourth word to reach 8.
Bytes le16(std::initializer_list<std::uint16_t> words) {
  Bytes out;
  for (std::uint16_t w : words) out.insert(out.end(), {std::uint8_t(w), std::uint8_t(w >> 8)});
  return out;
}

// Same as le16 for 4-byte words: 0xAB112233 is stored as 33 22 11 AB. A 32 bpp row is already a
// multiple of four bytes and needs no padding word.
Bytes le32(std::initializer_list<std::uint32_t> words) {
  Bytes out;
  for (std::uint32_t w : words)
    out.insert(out.end(), {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)});
  return out;
}

// One crafted file and what decoding it must give: `pixels` (top row first)
// when `code` is none, else the error code and a part of its message.
struct Case {
  const char* name;
  Fixture file;
  ErrorCode code = ErrorCode::none;
  // Top row first even when the file stores its rows bottom-up. A successful case that leaves this
  // empty is checked for success only, not for size or content.
  Pixels pixels = {};
  // Matched as a substring, so a row can pin the telling part of the text, such as a position or a
  // count, without fixing the whole wording.
  const char* message = "";
};

// Builds the file in memory, decodes it and compares the result with the row. The ASSERT macros
// return from this function only, so after a failed case the calling loop still goes on with the
// rest of its table, and the trace names the case.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  const bmp::Result r = bmp::decode(build(c.file));
  if (c.code == ErrorCode::none) {
    // Must hold before the image is looked at; on failure the decoder's own message explains why.
    ASSERT_TRUE(r) << r.error.message;
    if (!c.pixels.empty()) {
      EXPECT_EQ(r.image.width, c.file.width);
      // A negative height in the header means the rows are stored top-down. The decoded height is
      // its absolute value, so -2 must come out as 2.
      EXPECT_EQ(r.image.height, c.file.height < 0 ? -c.file.height : c.file.height);
      EXPECT_EQ(r.image.pixels, c.pixels);
    }
    return;
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error.code, c.code) << r.error.message;
  EXPECT_NE(r.error.message.find(c.message), std::string::npos) << r.error.message;
  // Even rows that expect only an error code require the refusal to carry some text.
  EXPECT_FALSE(r.error.message.empty());
}

// Sub-byte pixels are read from the high bits down: at 2 bpp 0x1B is 00 01 10 11, giving c0 c1 c2
// c3, and the top two bits of 0x80 give the fifth pixel, c2. Stored rows are padded to four bytes,
// so nine 1 bpp pixels take two bytes plus two of padding. With a positive height the first stored
// row is the last one in the expected list.
TEST(BmpDecode, EachLayoutGivesItsPixels) {
  // Narrow channels scale to 0..255 with rounding: 0x0400 in 5-6-5 holds green 32, and 32 * 255 /
  // 63 = 129.5 becomes 0x82; a 4-bit alpha of 5 becomes 85, or 0x55. The 52- and 56-byte rows
  // share their masks and pixel, but build() drops the fourth mask when it does not fit in the
  // header (40 + 12 + 4 > 52). The same 0x11802233 therefore gives alpha 0xFF in one and 0x80 in
  // the other.
  const Case cases[] = {
      {"1 bpp, 9 wide, bottom-up",
       {.width = 9, .height = 2, .bitCount = 1, .palette = {0x000000, 0xFFFFFF},
        .pixels = {0x81, 0x80, 0, 0, 0x7E, 0x00, 0, 0}},
       ErrorCode::none,
       {kBlack, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kBlack, kBlack,  // top
        kWhite, kBlack, kBlack, kBlack, kBlack, kBlack, kBlack, kWhite, kWhite}},
      {"2 bpp, 5 wide",
       {.width = 5, .height = 1, .bitCount = 2, .palette = kPalette, .pixels = {0x1B, 0x80, 0, 0}},
       ErrorCode::none,
       {c0, c1, c2, c3, c2}},
      {"4 bpp, 3 wide, top-down",
       {.width = 3, .height = -2, .bitCount = 4, .palette = kPalette, .pixels = {0x12, 0x30, 0, 0, 0x21, 0x00, 0, 0}},
       ErrorCode::none,
       {c1, c2, c3, c2, c1, c0}},
      {"8 bpp, index past a 2-entry palette is opaque black",
       {.width = 3, .height = 1, .bitCount = 8, .palette = {0x102030, 0x405060}, .pixels = {0, 1, 7, 0}},
       ErrorCode::none,
       {c0, c1, kBlack}},
      {"24 bpp, 5 wide, bottom-up",
       {.width = 5, .height = 2, .bitCount = 24,
        .pixels = {3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 0,                    // bottom
                   0x33, 0x22, 0x11, 0, 0, 0, 0xFF, 0xFF, 0xFF, 1, 2, 3, 0xAA, 0xBB, 0xCC, 0}},  // top
       ErrorCode::none,
       {0xFF112233, kBlack, kWhite, 0xFF030201, 0xFFCCBBAA,
        0xFF010203, 0xFF040506, 0xFF070809, 0xFF0A0B0C, 0xFF0D0E0F}},
      {"32 bpp without masks ignores the high byte",
       {.width = 2, .height = 1, .bitCount = 32, .pixels = le32({0xAB112233, 0x00445566})},
       ErrorCode::none,
       {0xFF112233, 0xFF445566}},
      {"16 bpp without masks is 5-5-5 with the top bit ignored",
       {.width = 3, .height = 1, .bitCount = 16, .pixels = le16({0xFFFF, 0x7C00, 0x801F, 0})},
       ErrorCode::none,
       {kWhite, 0xFFFF0000, 0xFF0000FF}},
      {"16 bpp 5-6-5 bit fields, rounded",
       {.width = 3, .height = 1, .bitCount = 16, .compression = kBitfields, .masks = {0xF800, 0x07E0, 0x001F},
        .pixels = le16({0xFFFF, 0x0400, 0x0001, 0})},
       ErrorCode::none,
       {kWhite, 0xFF008200, 0xFF000008}},
      {"32 bpp alpha bit fields after a 40-byte header",
       {.width = 2, .height = 1, .bitCount = 32, .compression = kAbf,
        .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .pixels = le32({0x80112233, 0x00445566})},
       ErrorCode::none,
       {0x80112233, 0x00445566}},
      {"32 bpp 8-8-8 with a 4-bit alpha, scaled",
       {.width = 2, .height = 1, .bitCount = 32, .compression = kAbf,
        .masks = {0xFF0000, 0xFF00, 0xFF, 0xF0000000}, .pixels = le32({0x5F112233, 0xF0445566})},
       ErrorCode::none,
       {0x55112233, 0xFF445566}},
      {"32 bpp reordered channels and alpha in a 56-byte header",
       {.headerSize = 56, .width = 1, .height = 1, .bitCount = 32, .compression = kBitfields,
        .masks = {0xFF000000, 0x0000FF00, 0x000000FF, 0x00FF0000}, .pixels = le32({0x11802233})},
       ErrorCode::none,
       {0x80112233}},
      {"52-byte header has no alpha mask",
       {.headerSize = 52, .width = 1, .height = 1, .bitCount = 32, .compression = kBitfields,
        .masks = {0xFF000000, 0x0000FF00, 0x000000FF, 0x00FF0000}, .pixels = le32({0x11802233})},
       ErrorCode::none,
       {0xFF112233}},
      {"108-byte header, 4-4-4-4 with alpha",
       {.headerSize = 108, .width = 2, .height = 1, .bitCount = 16, .compression = kBitfields,
        .masks = {0x0F00, 0x00F0, 0x000F, 0xF000}, .pixels = le16({0x8F00, 0x0FFF})},
       ErrorCode::none,
       {0x88FF0000, 0x00FFFFFF}},
      {"core header, 3-byte entries, palette cut short by bfOffBits",
       {.headerSize = 12, .width = 3, .height = 1, .bitCount = 8, .palette = {0x102030, 0x405060},
        .pixels = {1, 0, 2, 0}},
       ErrorCode::none,
       {c1, c0, kBlack}},
      {"16-byte OS/2 2.x header",
       {.headerSize = 16, .width = 2, .height = 1, .bitCount = 8, .palette = kPalette, .pixels = {3, 1, 0, 0}},
       ErrorCode::none,
       {c3, c1}},
      {"64-byte OS/2 2.x header, RLE8",
       {.headerSize = 64, .width = 2, .height = 1, .bitCount = 8, .compression = kRle8, .palette = kPalette,
        .pixels = {2, 3, 0, 1}},
       ErrorCode::none,
       {c3, c3}},
  };
  for (const Case& c : cases) check(c);
}

// Wide 24-bit rows take the vector path; its result must equal the byte
// order, also when the file ends right after the last pixel.
TEST(BmpDecode, WideRgb24RowsKeepTheirByteOrder) {
  // Only width 37 has padding: 111 bytes in a 112-byte row. Widths 16 and 64 fill 48 and 192 bytes
  // exactly, so their last pixel ends the file even before the trim below.
  for (std::int32_t width : {16, 37, 64}) {
    SCOPED_TRACE(width);
    const std::int32_t height = 3;
    // Rounds the row up to a multiple of four bytes: (111 + 3) / 4 * 4 = 112.
    const std::size_t stride = (std::size_t(width) * 3 + 3) / 4 * 4;
    Fixture f{.width = width, .height = height, .bitCount = 24};
    Pixels want(std::size_t(width) * height);
    for (std::int32_t r = 0; r < height; ++r) {
      for (std::int32_t x = 0; x < width; ++x) {
        // Along a row the stored bytes count up by one, modulo 256: b, b + 1, b + 2, then the next
        // pixel's b. The widest row has 192 bytes, so no value repeats within a row and a swapped
        // or shifted byte changes the result. The factor 91 starts each row at a different value.
        const std::uint8_t b = std::uint8_t(r * 91 + x * 3), g = std::uint8_t(b + 1), red = std::uint8_t(b + 2);
        f.pixels.insert(f.pixels.end(), {b, g, red});
        // Row r = 0 is stored first and is the bottom one, so it lands in the last row of the
        // top-first expectation.
        want[std::size_t(height - 1 - r) * width + x] = kBlack | std::uint32_t(red) << 16 | std::uint32_t(g) << 8 | b;
      }
      // Fills the row with zero bytes up to its stride before the next row is appended.
      f.pixels.resize(stride * std::size_t(r + 1));
    }
    Bytes file = build(f);
    // For width 37 this drops one byte, for the other two none. The file size that build() wrote
    // into the header is not updated, so the decoder has to accept a file one byte shorter than
    // that field claims.
    file.resize(file.size() - (stride - std::size_t(width) * 3));  // no padding after the last row
    const bmp::Result r = bmp::decode(file);
    ASSERT_TRUE(r) << r.error.message;
    EXPECT_EQ(r.image.pixels, want);
  }
}

// An n-bit channel must come out as round(v * 255 / (2^n - 1)), for every
// width a 16- or 32-bit mask can have.
TEST(BmpDecode, BitFieldChannelsScaleWithRounding) {
  for (int bpp : {16, 32}) {
    // Red takes the low bits and stops two short of the pixel size, because green and blue each
    // need a bit of their own: an empty or overlapping mask would be refused.
    for (int bits = 1; bits <= bpp - 2; ++bits) {
      SCOPED_TRACE(std::to_string(bpp) + " bpp, " + std::to_string(bits) + "-bit red");
      const std::uint32_t max = (std::uint32_t{1} << bits) - 1;
      // The ends, a third, and both sides of the middle. With few bits some values coincide (for 1
      // bit they are 0, 1, 0, 0, 1, 0, 1), which only repeats a check. The fixture's width of 7
      // must match the number of values here.
      const std::uint32_t values[] = {0, 1, max / 3, max / 2, max / 2 + 1, max - 1, max};
      Fixture f{.width = 7, .height = 1, .bitCount = std::uint16_t(bpp), .compression = kBitfields,
                .masks = {max, std::uint32_t{1} << (bpp - 2), std::uint32_t{1} << (bpp - 1)}};
      Pixels want;
      for (std::uint32_t v : values) {
        // Writes the pixel low byte first in 2 or 4 bytes. Since v never exceeds max, the green
        // and blue bits stay 0 and only red shows in the expected colour.
        for (int b = 0; b < bpp / 8; ++b) f.pixels.push_back(std::uint8_t(v >> (8 * b)));
        // Computed in double because v * 255 does not fit in 32 bits for the wide masks. For 5
        // bits, v = 15 gives 123.4, hence 123, and v = 16 gives 131.6, hence 132.
        want.push_back(kBlack | std::uint32_t(std::lround(v * 255.0 / max)) << 16);
      }
      // Seven 16 bpp pixels are 14 bytes and grow to 16; seven 32 bpp pixels are 28 and stay as
      // they are.
      f.pixels.resize((f.pixels.size() + 3) / 4 * 4);
      const bmp::Result r = bmp::decode(build(f));
      ASSERT_TRUE(r) << r.error.message;
      EXPECT_EQ(r.image.pixels, want);
    }
  }
}

// Every prefix of a valid file is refused as truncated, except those that
// lose only the last row's padding or the final end-of-bitmap code; those
// still give the whole picture.
TEST(BmpDecode, TruncatedFilesAreRefusedAtEveryCut) {
  struct Base {
    const char* name;
    Fixture file;
    std::size_t optionalTail;  // bytes at the end that may be missing
  };
  // Each tail count is the last row's padding or the two-byte end-of-bitmap code. Three 8 bpp
  // pixels leave 1 byte of padding, three 16 bpp pixels leave 2, and eight 1 bpp pixels use one
  // byte of four and leave 3. Changing a width or a stream here means recounting it.
  const Base bases[] = {
      {"8 bpp with a 4-entry palette",
       {.width = 3, .height = 2, .bitCount = 8, .colorsUsed = 4, .palette = kPalette,
        .pixels = {0, 1, 2, 0, 3, 2, 1, 0}},
       1},
      {"16 bpp bit fields after the header",
       {.width = 3, .height = 2, .bitCount = 16, .compression = kBitfields, .masks = {0xF800, 0x07E0, 0x001F},
        .pixels = le16({1, 2, 3, 0, 4, 5, 6, 0})},
       2},
      {"24 bpp", {.width = 1, .height = 2, .bitCount = 24, .pixels = {1, 2, 3, 0, 4, 5, 6, 0}}, 1},
      {"core header, 1 bpp",
       {.headerSize = 12, .width = 8, .height = 2, .bitCount = 1, .palette = {0, 0xFFFFFF},
        .pixels = {0xF0, 0, 0, 0, 0x0F, 0, 0, 0}},
       3},
      {"RLE8", {.width = 4, .height = 2, .compression = kRle8, .palette = kPalette, .pixels = {4, 1, 0, 0, 4, 2, 0, 1}},
       2},
      {"RLE4",
       {.width = 4, .height = 2, .bitCount = 4, .compression = kRle4, .palette = kPalette,
        .pixels = {0, 4, 0x12, 0x30, 0, 0, 4, 0x22, 0, 1}},
       2},
  };
  for (const Base& b : bases) {
    SCOPED_TRACE(b.name);
    const Bytes full = build(b.file);
    // The uncut file has to decode first, as its picture is what the harmless cuts are compared
    // with.
    const bmp::Result whole = bmp::decode(full);
    ASSERT_TRUE(whole) << whole.error.message;
    for (std::size_t len = 0; len < full.size(); ++len) {
      SCOPED_TRACE("cut at " + std::to_string(len));
      // The header bytes are unchanged in every prefix, so a cut file still claims the full size
      // and the original offsets.
      const bmp::Result r = bmp::decode(std::span(full.data(), len));
      // The RLE8 file has 14 + 40 + 16 + 8 = 78 bytes and a tail of 2, so cuts at 76 and 77 must
      // still decode. The cut at 77 leaves a lone 0, the first half of the end-of-bitmap code.
      if (len >= full.size() - b.optionalTail) {
        ASSERT_TRUE(r) << r.error.message;
        EXPECT_EQ(r.image.pixels, whole.image.pixels);
      } else {
        ASSERT_FALSE(r);
        // With 0 or 1 bytes the "BM" mark itself is incomplete and the signature error comes
        // first. From 2 bytes on the mark is there and every refused cut must say truncated.
        EXPECT_EQ(r.error.code, len < 2 ? ErrorCode::bad_signature : ErrorCode::truncated) << r.error.message;
      }
    }
  }
}

// RLE streams on a 4x2 picture (5x2 where named): cursor moves, runs and
// literals that would leave the picture are refused; gaps stay transparent.
TEST(BmpDecode, RleStreamsStayInsideThePicture) {
  // The height is positive, so the stream draws the bottom row first. Rows in the error messages
  // count in stream order, so row 0 is the bottom one, while the expected pixels are listed top
  // first.
  const auto rle8 = [](Bytes stream, std::int32_t width = 4) {
    return Fixture{.width = width, .height = 2, .compression = kRle8, .palette = kPalette, .pixels = stream};
  };
  // Sets the bit count to 4 explicitly, since the fixture defaults to 8 and RLE4 is refused there.
  const auto rle4 = [](Bytes stream, std::int32_t width = 4) {
    return Fixture{.width = width, .height = 2, .bitCount = 4, .compression = kRle4, .palette = kPalette,
                   .pixels = stream};
  };
  // In the delta row, 1 3 draws c3 at column 0, 0 2 2 1 moves two right and one row on to column
  // 3, and 1 2 draws c2 there; the skipped pixels stay 0. Literals are padded to an even number of
  // bytes, so three RLE8 pixels take 4 bytes and five RLE4 pixels take 3 plus 1. An RLE4 run
  // alternates its two nibbles: 3 0x12 gives c1 c2 c1.
  const Case cases[] = {
      {"runs, literal, end of line, end of bitmap", rle8({2, 1, 2, 2, 0, 0, 0, 4, 0, 1, 2, 3, 0, 1}),
       ErrorCode::none, {c0, c1, c2, c3, c1, c1, c2, c2}},
      {"odd literal is padded", rle8({0, 3, 1, 2, 3, 0, 1, 0, 0, 0, 4, 1}), ErrorCode::none,
       {c1, c1, c1, c1, c1, c2, c3, c0}},
      {"delta leaves transparent gaps", rle8({1, 3, 0, 2, 2, 1, 1, 2, 0, 1}), ErrorCode::none,
       {0, 0, 0, c2, c3, 0, 0, 0}},
      {"delta to the end of a row", rle8({0, 2, 4, 0, 0, 0, 4, 1, 0, 1}), ErrorCode::none,
       {c1, c1, c1, c1, 0, 0, 0, 0}},
      {"early end of bitmap", rle8({2, 1, 0, 1}), ErrorCode::none, {0, 0, 0, 0, c1, c1, 0, 0}},
      {"run past the right edge", rle8({5, 1}), ErrorCode::bad_rle, {}, "RLE8 run of 5 pixels leaves the picture"},
      {"second run past the right edge", rle8({3, 1, 2, 1}), ErrorCode::bad_rle, {}, "row 0, column 3"},
      {"literal past the right edge", rle8({0, 5, 1, 1, 1, 1, 1, 0}), ErrorCode::bad_rle, {}, "literal of 5"},
      {"literal after a run, past the right edge", rle8({2, 1, 0, 3, 1, 1, 1, 0}), ErrorCode::bad_rle, {},
       "literal of 3 pixels leaves the picture at row 0, column 2"},
      {"delta past the right edge", rle8({1, 1, 0, 2, 4, 0}), ErrorCode::bad_rle, {}, "delta of (4, 0)"},
      {"delta below the last row", rle8({0, 2, 0, 2}), ErrorCode::bad_rle, {}, "delta of (0, 2)"},
      {"end of line below the last row", rle8({4, 1, 0, 0, 4, 1, 0, 0, 0, 0}), ErrorCode::bad_rle, {},
       "end-of-line moves below the last row"},
      {"run below the last row", rle8({4, 1, 0, 0, 4, 1, 0, 0, 1, 1}), ErrorCode::bad_rle},
      {"literal below the last row", rle8({4, 1, 0, 0, 4, 1, 0, 0, 0, 3, 1, 1, 1, 0}), ErrorCode::bad_rle, {},
       "literal of 3 pixels leaves the picture at row 2"},
      {"data may end after the last row's end of line", rle8({4, 1, 0, 0, 4, 2, 0, 0}), ErrorCode::none,
       {c2, c2, c2, c2, c1, c1, c1, c1}},
      {"data ends before the last row", rle8({4, 1, 0, 0}), ErrorCode::truncated, {},
       "RLE8 data ends before the last row"},
      {"data ends inside the last row", rle8({4, 1, 0, 0, 2, 1}), ErrorCode::truncated},
      {"no data at all", rle8({}), ErrorCode::truncated},
      {"literal cut short", rle8({0, 3, 1}), ErrorCode::truncated, {}, "literal runs past the end"},
      {"delta cut short", rle8({0, 2, 1}), ErrorCode::truncated, {}, "delta runs past the end"},
      {"RLE4 odd run alternates nibbles, odd literal", rle4({3, 0x12, 0, 0, 0, 3, 0x12, 0x30, 0, 1}),
       ErrorCode::none, {c1, c2, c3, 0, c1, c2, c1, 0}},
      {"RLE4 literal of 5 pixels takes 3 bytes and a pad",
       rle4({0, 5, 0x12, 0x31, 0x20, 0, 0, 0, 5, 0x33, 0, 1}, 5), ErrorCode::none,
       {c3, c3, c3, c3, c3, c1, c2, c3, c1, c2}},
      {"RLE4 run past the right edge", rle4({5, 0x11}), ErrorCode::bad_rle, {}, "RLE4 run of 5"},
      {"RLE4 literal past the right edge", rle4({0, 5, 0x11, 0x11, 0x10, 0}), ErrorCode::bad_rle},
      {"RLE4 literal cut short", rle4({0, 4, 0x12}), ErrorCode::truncated},
      {"RLE4 data ends before the last row", rle4({4, 0x11}), ErrorCode::truncated, {},
       "RLE4 data ends before the last row"},
  };
  // The cursor may rest one past the end but not draw or move on from there. A delta of (4, 0)
  // from column 0 is fine, yet after one pixel it would reach column 5 and is refused. Likewise
  // the second end of line may leave the cursor on row 2, but a third, or a run or literal there,
  // is an error.
  for (const Case& c : cases) check(c);
}

TEST(BmpDecode, BitFieldMasksAreChecked) {
  // A single pixel backed by four zero bytes is a full row at every bit count used here, so a
  // refusal comes from the masks or the compression and not from missing data. The header has 40
  // bytes, so build() puts the masks right after it, and rows with an alpha mask pass kAbf.
  const auto bf = [](std::vector<std::uint32_t> masks, std::uint16_t bpp = 16, std::uint32_t comp = kBitfields) {
    return Fixture{.width = 1, .height = 1, .bitCount = bpp, .compression = comp, .masks = masks,
                   .pixels = {0, 0, 0, 0}};
  };
  // The faulty masks differ from good ones by little: 0xF800 and 0x0FE0 share only bit 11, 0xF0F0
  // has a hole in bits 8 to 11, and 0x1F800 reaches bit 16 of a 16-bit pixel. In the accepted rows
  // the zero pixel is opaque black, also where the alpha mask is present but zero.
  const Case cases[] = {
      {"zero red mask", bf({0, 0x07E0, 0x001F}), ErrorCode::bad_masks, {}, "red mask is zero"},
      {"zero blue mask", bf({0xFF00, 0x00FF, 0}), ErrorCode::bad_masks, {}, "blue mask is zero"},
      {"zero alpha mask means no alpha", bf({0xF800, 0x07E0, 0x001F, 0}, 16, kAbf), ErrorCode::none, {kBlack}},
      {"red and green overlap", bf({0xF800, 0x0FE0, 0x001F}), ErrorCode::bad_masks, {}, "red and green masks overlap"},
      {"alpha overlaps blue", bf({0xFF0000, 0xFF00, 0xFF, 0xF0}, 32, kAbf), ErrorCode::bad_masks, {},
       "blue and alpha masks overlap"},
      {"red not contiguous", bf({0xF0F0, 0x0F00, 0x000F}), ErrorCode::bad_masks, {},
       "red mask 0x0000F0F0 is not contiguous"},
      {"green wider than 16 bits", bf({0x001F, 0x1F800, 0x07E0}), ErrorCode::bad_masks, {},
       "green mask 0x0001F800 is wider than 16 bits"},
      {"10-11-11 fills all 32 bits", bf({0xFFC00000, 0x003FF800, 0x000007FF}, 32), ErrorCode::none, {kBlack}},
      {"bit fields at 24 bpp", bf({0xFF0000, 0xFF00, 0xFF}, 24), ErrorCode::bad_compression},
      {"bit fields at 8 bpp", bf({0xE0, 0x1C, 0x03}, 8), ErrorCode::bad_compression},
  };
  for (const Case& c : cases) check(c);
}

// Sizes at and past the limits. Refused files must not allocate for the
// picture they claim.
TEST(BmpDecode, DimensionsAreBoundedBeforeAllocating) {
  const auto f = [](std::int32_t w, std::int32_t h, std::uint32_t comp = kRgb, std::uint32_t headerSize = 40) {
    return Fixture{.headerSize = headerSize, .width = w, .height = h, .compression = comp, .palette = kPalette,
                   .pixels = {0, 0, 0, 0}};
  };
  // INT32_MIN is listed because it cannot be negated in 32 bits. An uncompressed picture must be
  // backed by its bytes, so the largest one is merely truncated. An RLE stream may end early and
  // still be valid, so its length proves nothing about the picture and a separate cap gives
  // too_large.
  const Case cases[] = {
      {"width 0", f(0, 1), ErrorCode::bad_dimensions, {}, "width 0 is not positive"},
      {"width -1", f(-1, 1), ErrorCode::bad_dimensions},
      {"width INT32_MIN", f(INT32_MIN, 1), ErrorCode::bad_dimensions},
      {"width INT32_MAX", f(INT32_MAX, 1), ErrorCode::bad_dimensions},
      {"width over the limit", f(bmp::kMaxDimension + 1, 1), ErrorCode::bad_dimensions, {}, "over the limit"},
      {"height 0", f(1, 0), ErrorCode::bad_dimensions, {}, "height is 0"},
      {"height INT32_MIN", f(1, INT32_MIN), ErrorCode::bad_dimensions},
      {"top-down height over the limit", f(1, -bmp::kMaxDimension - 1), ErrorCode::bad_dimensions},
      {"core header width 65535", f(0xFFFF, 1, kRgb, 12), ErrorCode::bad_dimensions},
      {"largest picture with 4 bytes of data", f(bmp::kMaxDimension, bmp::kMaxDimension), ErrorCode::truncated},
      {"largest RLE picture", f(bmp::kMaxDimension, bmp::kMaxDimension, kRle8), ErrorCode::too_large},
      {"RLE one pixel over the cap", f(8192, 8193, kRle8), ErrorCode::too_large},
      {"top-down RLE", f(4, -1, kRle8), ErrorCode::bad_compression, {}, "top-down"},
  };
  for (const Case& c : cases) {
    // Built before the probe starts, so the fixture's own buffers are not counted.
    const Bytes file = build(c.file);
    // Stays alive to the end of the loop body, so requests made by the trace and the checks are
    // counted too. The bound below leaves room for those and for the error message, but not for a
    // picture.
    bmptest::AllocationProbe probe;
    const bmp::Result r = bmp::decode(file);
    SCOPED_TRACE(c.name);
    // EXPECT rather than ASSERT, so that a wrong code does not hide what the allocation check has
    // to say.
    EXPECT_EQ(r.error.code, c.code) << r.error.message;
    EXPECT_NE(r.error.message.find(c.message), std::string::npos) << r.error.message;
    EXPECT_LT(probe.largest(), 4096u);
  }
  // The limit itself is allowed, bottom-up and top-down.
  for (std::int32_t h : {bmp::kMaxDimension, -bmp::kMaxDimension}) {
    // One 8 bpp pixel per row is padded to four bytes, hence kMaxDimension * 4 bytes of data.
    Fixture tall{.width = 1, .height = h, .palette = kPalette};
    tall.pixels.assign(std::size_t(bmp::kMaxDimension) * 4, 0);
    // Marks the first stored row only. It must come out as the last pixel when the height is
    // positive and as the first when it is negative, which the check at the end tells apart.
    tall.pixels[0] = 1;
    const bmp::Result r = bmp::decode(build(tall));
    ASSERT_TRUE(r) << r.error.message;
    ASSERT_EQ(r.image.pixels.size(), std::size_t(bmp::kMaxDimension));
    EXPECT_EQ(h > 0 ? r.image.pixels.back() : r.image.pixels.front(), c1);
  }
}

TEST(BmpDecode, PaletteCountsAndOffsetsAreChecked) {
  // At four bytes an entry, a count of 2^32 - 1 needs a byte size that no longer fits in 32 bits.
  // At 24 bpp the palette is not used for colours, yet an absurd count is still refused, while a
  // count of 16 with no entries stored is tolerated. In the gap row the entries end at 62 and the
  // pixels start at 66; reading from 62 would meet index 9 and give black. The masks occupy bytes
  // 54 to 65, so an offset of 58 falls inside them.
  const Case cases[] = {
      {"count of 2^32-1 entries", {.width = 1, .height = 1, .colorsUsed = 0xFFFFFFFF, .palette = kPalette,
                                   .pixels = {0, 0, 0, 0}},
       ErrorCode::bad_palette, {}, "palette of 4294967295 entries"},
      {"24 bpp with an absurd palette count", {.width = 1, .height = 1, .bitCount = 24, .colorsUsed = 0x10000000,
                                               .pixels = {1, 2, 3, 0}},
       ErrorCode::bad_palette},
      {"count above 2^bpp that the file holds",
       {.width = 2, .height = 1, .bitCount = 1, .colorsUsed = 3, .palette = {0x102030, 0x405060, 0x708090},
        .pixels = {0x80, 0, 0, 0}},
       ErrorCode::none, {c1, c0}},
      {"24 bpp skips a 300-entry palette",
       {.width = 1, .height = 1, .bitCount = 24, .colorsUsed = 300, .palette = std::vector<std::uint32_t>(300, 7),
        .pixels = {1, 2, 3, 0}},
       ErrorCode::none, {0xFF030201}},
      {"24 bpp with a 16-entry count and no palette in the file",
       {.width = 1, .height = 1, .bitCount = 24, .colorsUsed = 16, .pixels = {1, 2, 3, 0}},
       ErrorCode::none, {0xFF030201}},
      {"explicit count below the entries present",
       {.width = 4, .height = 1, .colorsUsed = 2, .palette = kPalette, .pixels = {0, 1, 2, 3}},
       ErrorCode::none, {c0, c1, kBlack, kBlack}},
      {"bfOffBits past a gap",
       {.width = 2, .height = 1, .colorsUsed = 2, .palette = {0x102030, 0x405060},
        .pixels = {9, 9, 9, 9, 1, 0, 0, 0}, .offBits = 14 + 40 + 8 + 4},
       ErrorCode::none, {c1, c0}},
      {"bfOffBits inside the DIB header", {.width = 1, .height = 1, .palette = kPalette, .pixels = {0, 0, 0, 0},
                                          .offBits = 30},
       ErrorCode::bad_header, {}, "bfOffBits 30 points inside the headers"},
      {"bfOffBits inside the masks",
       {.width = 1, .height = 1, .bitCount = 16, .compression = kBitfields, .masks = {0xF800, 0x07E0, 0x001F},
        .pixels = {0, 0, 0, 0}, .offBits = 58},
       ErrorCode::bad_header},
      {"bfOffBits past the end of the file", {.width = 1, .height = 1, .bitCount = 24, .pixels = {1, 2, 3, 0},
                                              .offBits = 0xFFFFFFFF},
       ErrorCode::truncated},
  };
  for (const Case& c : cases) check(c);
}

TEST(BmpDecode, HeaderFieldsAreChecked) {
  // The picture is one pixel with four zero bytes behind it, so only the header fields passed in
  // can be at fault.
  const auto f = [](std::uint32_t headerSize, std::uint16_t bpp, std::uint32_t comp, std::uint16_t planes = 1) {
    return Fixture{.headerSize = headerSize, .width = 1, .height = 1, .planes = planes, .bitCount = bpp,
                   .compression = comp, .pixels = {0, 0, 0, 0}};
  };
  // Some rows also fix the order of the checks. 0 bpp alone is bad_bit_count, but with JPEG or PNG
  // compression it must be reported as embedded_image, so the compression has to be looked at
  // first. With a 64-byte header, 3 and 4 must be reported as Huffman and RLE24, so the header
  // kind has to be known before the number is interpreted.
  const Case cases[] = {
      {"header size 66", f(66, 8, kRgb), ErrorCode::bad_header, {}, "unknown DIB header size 66"},
      {"2 planes", f(40, 8, kRgb, 2), ErrorCode::bad_header, {}, "plane count is 2"},
      {"0 bpp", f(40, 0, kRgb), ErrorCode::bad_bit_count},
      {"3 bpp", f(40, 3, kRgb), ErrorCode::bad_bit_count},
      {"64 bpp", f(40, 64, kRgb), ErrorCode::bad_bit_count, {}, "64 bits per pixel is not supported"},
      {"compression 7", f(40, 8, 7), ErrorCode::bad_compression, {}, "unknown compression 7"},
      {"compression 2^31", f(40, 8, 0x80000000), ErrorCode::bad_compression},
      {"embedded JPEG", f(40, 0, kJpeg), ErrorCode::embedded_image, {}, "JPEG"},
      {"embedded PNG", f(124, 0, kPng), ErrorCode::embedded_image, {}, "PNG"},
      {"RLE8 at 4 bpp", f(40, 4, kRle8), ErrorCode::bad_compression, {}, "RLE8 needs 8 bits per pixel"},
      {"RLE4 at 8 bpp", f(40, 8, kRle4), ErrorCode::bad_compression},
      {"OS/2 Huffman", f(64, 1, 3), ErrorCode::bad_compression, {}, "Huffman"},
      {"OS/2 RLE24", f(64, 24, 4), ErrorCode::bad_compression, {}, "RLE24"},
      {"OS/2 has no alpha bit fields", f(50, 32, kAbf), ErrorCode::bad_compression},
  };
  for (const Case& c : cases) check(c);

  // Everything but the second signature byte is valid, so the mark alone must cause the refusal.
  Bytes notBmp = build(f(40, 8, kRgb));
  notBmp[1] = 'A';
  EXPECT_EQ(bmp::decode(notBmp).error.code, ErrorCode::bad_signature);
  // 11 and 13 sit on either side of the core header's 12, and 65 is just past the 64-byte one. The
  // file has only 58 bytes, so the two largest sizes also run past its end, but the answer must
  // still be bad_header and not truncated.
  for (std::uint32_t size : {0u, 11u, 13u, 65u, 0xFFFFFFFFu}) {
    Bytes file = build(f(40, 8, kRgb));
    // The size is patched into a finished 40-byte-header file because build() derives its buffer
    // and offsets from headerSize and cannot lay out a file for values such as 0 or 0xFFFFFFFF.
    bmptest::put32(file, 14, size);
    EXPECT_EQ(bmp::decode(file).error.code, ErrorCode::bad_header) << size;
  }
}

}  // namespace
