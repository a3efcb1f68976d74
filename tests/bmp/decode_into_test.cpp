// bmp::probe and bmp::decodeInto against bmp::decode. For each layout (and
// every bmpsuite file) decodeInto must write exactly what decode gives into
// memory that holds garbage, and no word past the picture; probe must give
// the same size, refuse what decode refuses from the headers with the same
// error, and allocate nothing for the picture while doing so. A bmp::Stream
// must do the same from a source that gives the file a few bytes at a time,
// from one whose file is larger than the window, and from one that ends
// early (the file cut there).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "platform/bmp/bmp.h"
#include "tests/bmp/alloc_probe.h"
#include "tests/bmp/bmp_fixture.h"
#include "tests/support/piece_source.h"

// NOTE: the tables leave most fields at their defaults on purpose; g++ 12
// warns about that even for designated initializers.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
using bmp::ErrorCode;
using bmptest::build;
using bmptest::Fixture;
using test::PieceSource;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kGarbage = 0xDEADBEEF;
constexpr std::size_t kCanaries = 16;
const std::vector<std::uint32_t> kPalette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kJpeg = 4, kAbf = 6 };

// Stored rows of `height` rows of `rowBytes` bytes each, padded to 4 bytes,
// holding a pattern that differs from row to row.
Bytes rows(std::size_t rowBytes, std::int32_t height) {
  const std::size_t stride = (rowBytes + 3) / 4 * 4;
  Bytes out(stride * std::size_t(height < 0 ? -height : height));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::uint8_t(i * 37 + i / stride * 11 + 5);
  return out;
}

// What a stream of `file` from `source` gives: its header's error, or its
// pixels and decodeInto's error (the file's size is the whole file's).
struct Streamed {
  bmp::Header header;
  bmp::Error error;
  std::vector<std::uint32_t> pixels;
};
Streamed stream(const Bytes& file, bmp::Source& source, std::size_t window = bmp::Stream::kMinWindow) {
  std::vector<std::uint8_t> memory(window);
  bmp::Stream s(source, file.size(), memory);
  Streamed out{s.header(), {}, {}};
  if (!out.header) return out;
  out.pixels.assign(out.header.pixelCount() + kCanaries, kGarbage);
  out.error = s.decodeInto(out.pixels);
  return out;
}

// The stream of `source` gives what decode gives for `want` (the file, or
// the part of it the source ends with).
void expectStreamGives(const Bytes& file, bmp::Source& source, const Bytes& want) {
  const Streamed got = stream(file, source);
  const bmp::Result decoded = bmp::decode(want);
  const bmp::Error& e = got.header ? got.error : got.header.error;
  ASSERT_EQ(e.code, decoded.error.code) << e.message << " / " << decoded.error.message;
  EXPECT_EQ(e.message, decoded.error.message);
  if (!decoded) return;
  EXPECT_EQ(got.header.width, decoded.image.width);
  EXPECT_EQ(got.header.height, decoded.image.height);
  EXPECT_EQ(std::vector<std::uint32_t>(got.pixels.begin(), got.pixels.end() - kCanaries), decoded.image.pixels);
  EXPECT_EQ(std::vector<std::uint32_t>(got.pixels.end() - kCanaries, got.pixels.end()),
            std::vector<std::uint32_t>(kCanaries, kGarbage))
      << "written past the picture";
}

// Checks probe, decode, decodeInto and a stream on one file; `name` labels
// failures.
void expectSameOutcome(const std::string& name, const Bytes& file) {
  SCOPED_TRACE(name);
  for (std::size_t piece : {std::size_t(7), SIZE_MAX}) {
    SCOPED_TRACE("streamed in pieces of " + std::to_string(piece));
    PieceSource source(file, piece);
    expectStreamGives(file, source, file);
  }
  bmp::Header header;
  {
    bmptest::AllocationProbe allocations;
    header = bmp::probe(file);
    EXPECT_LT(allocations.largest(), 4096u);
  }
  const bmp::Result decoded = bmp::decode(file);
  if (!header) {
    ASSERT_FALSE(decoded);
    EXPECT_EQ(header.error.code, decoded.error.code);
    EXPECT_EQ(header.error.message, decoded.error.message);
    EXPECT_EQ(bmp::decodeInto(file, {}).code, header.error.code);
    return;
  }
  std::vector<std::uint32_t> out(header.pixelCount() + kCanaries, kGarbage);
  const bmp::Error e = bmp::decodeInto(file, out);
  if (!decoded) {
    // Only an RLE stream can fail once the headers passed.
    EXPECT_TRUE(decoded.error.code == ErrorCode::bad_rle || decoded.error.code == ErrorCode::truncated)
        << decoded.error.message;
    EXPECT_EQ(e.code, decoded.error.code);
    EXPECT_EQ(e.message, decoded.error.message);
    return;
  }
  ASSERT_EQ(e.code, ErrorCode::none) << e.message;
  EXPECT_EQ(header.width, decoded.image.width);
  EXPECT_EQ(header.height, decoded.image.height);
  const std::vector<std::uint32_t> picture(out.begin(), out.end() - kCanaries);
  EXPECT_EQ(picture, decoded.image.pixels);
  EXPECT_EQ(std::vector<std::uint32_t>(out.end() - kCanaries, out.end()),
            std::vector<std::uint32_t>(kCanaries, kGarbage))
      << "written past the picture";
}

TEST(BmpDecodeInto, EachLayoutEqualsDecode) {
  const struct {
    const char* name;
    Fixture file;
  } cases[] = {
      {"1 bpp, 13 wide", {.width = 13, .height = 3, .bitCount = 1, .palette = {0, 0xFFFFFF}, .pixels = rows(2, 3)}},
      {"2 bpp top-down", {.width = 7, .height = -2, .bitCount = 2, .palette = kPalette, .pixels = rows(2, 2)}},
      {"4 bpp", {.width = 5, .height = 3, .bitCount = 4, .palette = kPalette, .pixels = rows(3, 3)}},
      {"8 bpp", {.width = 6, .height = 2, .bitCount = 8, .palette = kPalette, .pixels = rows(6, 2)}},
      {"24 bpp, 37 wide (vector loop and tail)", {.width = 37, .height = 4, .bitCount = 24, .pixels = rows(111, 4)}},
      {"24 bpp, 64 wide, top-down, file ends after the last pixel",
       {.width = 64, .height = -3, .bitCount = 24, .pixels = Bytes(rows(192, 3))}},
      {"32 bpp", {.width = 5, .height = 2, .bitCount = 32, .pixels = rows(20, 2)}},
      {"16 bpp 5-5-5", {.width = 5, .height = 2, .bitCount = 16, .pixels = rows(10, 2)}},
      {"16 bpp 5-6-5", {.width = 3, .height = 2, .bitCount = 16, .compression = kBitfields,
                        .masks = {0xF800, 0x07E0, 0x001F}, .pixels = rows(6, 2)}},
      {"32 bpp alpha bit fields", {.width = 3, .height = 2, .bitCount = 32, .compression = kAbf,
                                   .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .pixels = rows(12, 2)}},
      {"32 bpp 10-10-10 (wide channels)", {.width = 3, .height = 1, .bitCount = 32, .compression = kBitfields,
                                           .masks = {0x3FF00000, 0x000FFC00, 0x000003FF}, .pixels = rows(12, 1)}},
      // Stored rows bottom first: a run, a delta across a row, an early end of line, a literal.
      {"RLE8 with skipped pixels",
       {.width = 5, .height = 4, .compression = kRle8, .palette = kPalette,
        .pixels = {2, 1, 0, 2, 1, 1, 1, 3, 0, 0, 0, 3, 2, 0, 1, 0, 0, 1}}},
      {"RLE8 ending early", {.width = 4, .height = 3, .compression = kRle8, .palette = kPalette, .pixels = {3, 2, 0, 1}}},
      {"RLE4 with a delta",
       {.width = 6, .height = 2, .bitCount = 4, .compression = kRle4, .palette = kPalette,
        .pixels = {3, 0x12, 0, 2, 1, 1, 0, 3, 0x30, 0x20, 0, 1}}},
  };
  for (const auto& c : cases) expectSameOutcome(c.name, build(c.file));
}

// Refusals from the headers: probe gives decode's error without allocating.
TEST(BmpDecodeInto, ProbeRefusesWhatDecodeRefuses) {
  const Fixture small{.width = 4, .height = 2, .palette = kPalette, .pixels = rows(4, 2)};
  const auto with = [&](auto change) {
    Fixture f = small;
    change(f);
    return build(f);
  };
  Bytes truncatedFile = build(small);
  truncatedFile.resize(truncatedFile.size() - 5);
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"not BM", {'B', 'A', 0, 0}},
      {"pixel data cut short", truncatedFile},
      {"huge picture, four bytes of data", with([](Fixture& f) { f.width = f.height = bmp::kMaxDimension; })},
      {"RLE over the pixel cap", with([](Fixture& f) { f.width = 8192, f.height = 8193, f.compression = kRle8; })},
      {"top-down RLE", with([](Fixture& f) { f.height = -2, f.compression = kRle8; })},
      {"overlapping masks", with([](Fixture& f) {
         f.bitCount = 16, f.compression = kBitfields, f.masks = {0xF800, 0x0FE0, 0x001F};
       })},
      {"embedded JPEG", with([](Fixture& f) { f.compression = kJpeg; })},
      {"two planes", with([](Fixture& f) { f.planes = 2; })},
      {"negative width", with([](Fixture& f) { f.width = -4; })},
      {"palette past the end", with([](Fixture& f) { f.colorsUsed = 100000; })},
      {"bfOffBits inside the headers", with([](Fixture& f) { f.offBits = 20; })},
  };
  for (const auto& c : cases) {
    const bmp::Header header = bmp::probe(c.file);
    EXPECT_FALSE(header) << c.name;
    expectSameOutcome(c.name, c.file);
  }
}

TEST(BmpDecodeInto, ShortOutputIsRefusedUntouched) {
  const Bytes file = build({.width = 3, .height = 2, .bitCount = 24, .pixels = rows(9, 2)});
  std::vector<std::uint32_t> out(5, kGarbage);
  const bmp::Error e = bmp::decodeInto(file, out);
  EXPECT_EQ(e.code, ErrorCode::too_large);
  EXPECT_NE(e.message.find("needs 6"), std::string::npos) << e.message;
  EXPECT_EQ(out, std::vector<std::uint32_t>(5, kGarbage));
}

// Files larger than the window: rows and RLE codes across its refills.
TEST(BmpStream, FilesLargerThanTheWindowEqualDecode) {
  Bytes rle;
  for (int y = 0; y < 700; ++y) {
    for (int run = 0; run < 3; ++run) {
      rle.insert(rle.end(), {0, 201});  // a literal of 201 pixels, padded
      for (int i = 0; i < 202; ++i) rle.push_back(std::uint8_t((i * 7 + y + run) & 3));
    }
    rle.insert(rle.end(), {3, 2, 0, 0});  // a run, end of line
  }
  rle.insert(rle.end(), {0, 1});
  const struct {
    const char* name;
    Fixture file;
  } cases[] = {
      {"24 bpp bottom-up", {.width = 333, .height = 301, .bitCount = 24, .pixels = rows(999, 301)}},
      {"24 bpp top-down", {.width = 333, .height = -301, .bitCount = 24, .pixels = rows(999, 301)}},
      {"8 bpp, the widest row", {.width = bmp::kMaxDimension, .height = 9, .palette = kPalette,
                                 .pixels = rows(bmp::kMaxDimension, 9)}},
      {"32 bpp, the widest row", {.width = bmp::kMaxDimension, .height = 3, .bitCount = 32,
                                  .pixels = rows(4 * std::size_t(bmp::kMaxDimension), 3)}},
      {"RLE8 of literals", {.width = 606, .height = 700, .compression = kRle8, .palette = kPalette, .pixels = rle}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = build(c.file);
    ASSERT_GT(file.size(), bmp::Stream::kMinWindow);
    for (std::size_t piece : {std::size_t(4093), SIZE_MAX}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      PieceSource source(file, piece);
      expectStreamGives(file, source, file);
    }
  }
}

// A file that shrinks after its size was taken: the stream ends early, and
// gives what decoding the part it had gives, at every cut. The last base is
// longer than the headers the stream reads first, with its pixels after a
// gap, so that it is also cut before and inside its rows after its headers
// were accepted.
TEST(BmpStream, AStreamThatEndsEarlyIsTheFileCutThere) {
  Bytes gapThenRows(1246, 0x5A);
  const Bytes rowBytes = rows(120, 12);
  gapThenRows.insert(gapThenRows.end(), rowBytes.begin(), rowBytes.end());
  const Fixture bases[] = {
      {.width = 37, .height = 4, .bitCount = 24, .pixels = rows(111, 4)},
      {.width = 6, .height = -2, .palette = kPalette, .pixels = rows(6, 2)},
      {.width = 3, .height = 2, .bitCount = 16, .compression = kBitfields, .masks = {0xF800, 0x07E0, 0x001F},
       .pixels = rows(6, 2)},
      {.width = 5, .height = 4, .compression = kRle8, .palette = kPalette,
       .pixels = {2, 1, 0, 2, 1, 1, 1, 3, 0, 0, 0, 3, 2, 0, 1, 0, 0, 1}},
      {.width = 40, .height = 12, .bitCount = 24, .pixels = gapThenRows, .offBits = 54 + 1246},
  };
  for (const Fixture& f : bases) {
    const Bytes file = build(f);
    for (std::size_t cut = 0; cut < file.size(); ++cut) {
      SCOPED_TRACE(std::to_string(f.bitCount) + " bpp cut at " + std::to_string(cut) + " of " +
                   std::to_string(file.size()));
      PieceSource source(file, 5, cut);
      expectStreamGives(file, source, Bytes(file.begin(), file.begin() + std::ptrdiff_t(cut)));
    }
  }
}

TEST(BmpStream, ATooSmallWindowIsRefused) {
  const Bytes file = build({.width = 3, .height = 2, .bitCount = 24, .pixels = rows(9, 2)});
  PieceSource source(file, SIZE_MAX);
  const Streamed got = stream(file, source, bmp::Stream::kMinWindow - 1);
  EXPECT_EQ(got.header.error.code, ErrorCode::too_large) << got.header.error.message;
}

// The corpus: good, questionable and bad files alike.
TEST(BmpDecodeInto, BmpsuiteFilesEqualDecode) {
  const fs::path suite = BF_BMPSUITE_DIR;
  if (!fs::is_directory(suite / "g")) GTEST_SKIP() << "bmpsuite not found at " << suite;
  int files = 0;
  for (const char* folder : {"g", "q", "b"})
    for (const auto& entry : fs::directory_iterator(suite / folder)) {
      if (entry.path().extension() != ".bmp") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      expectSameOutcome(std::string(folder) + "/" + entry.path().filename().string(), file);
      ++files;
    }
  EXPECT_GT(files, 50);
}

}  // namespace
