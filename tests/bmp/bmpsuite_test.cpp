// The bmpsuite corpus through bmp::decode. Good files must equal their
// reference picture; for each questionable file the table below records which
// accepted picture we give or which error we refuse it with; bad files are
// refused or decoded as the table says. Pictures are compared the way the
// corpus asks: alpha on every pixel, colour only where alpha is above 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bmp/bmp.h"
#include "tests/bmp/alloc_probe.h"

namespace {

namespace fs = std::filesystem;
using bmp::ErrorCode;

const fs::path kSuite = BF_BMPSUITE_DIR;

std::vector<std::uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Pam {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Reads the fixed-form PAM header of the corpus's reference pictures.
std::optional<Pam> readPam(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = readFile(path);
  const std::string text(bytes.begin(), bytes.end());
  const std::size_t end = text.find("ENDHDR\n");
  if (end == std::string::npos) return std::nullopt;
  std::istringstream header(text.substr(0, end));
  Pam pam;
  for (std::string key; header >> key;) {
    if (key == "WIDTH") header >> pam.width;
    if (key == "HEIGHT") header >> pam.height;
  }
  pam.rgba.assign(bytes.begin() + static_cast<std::ptrdiff_t>(end + 7), bytes.end());
  if (pam.rgba.size() != std::size_t(pam.width) * std::size_t(pam.height) * 4) return std::nullopt;
  return pam;
}

// Empty when the picture matches, else what differs first and how often.
std::string compare(const bmp::Image& image, const Pam& pam) {
  if (image.width != pam.width || image.height != pam.height)
    return "size " + std::to_string(image.width) + "x" + std::to_string(image.height) + ", expected " +
           std::to_string(pam.width) + "x" + std::to_string(pam.height);
  if (image.pixels.size() != std::size_t(pam.width) * std::size_t(pam.height)) return "pixel count";
  std::size_t bad = 0;
  std::string first;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const std::uint32_t p = image.pixels[i];
    const std::uint8_t* e = &pam.rgba[4 * i];
    const std::uint32_t want = (std::uint32_t{e[3]} << 24) | (std::uint32_t{e[0]} << 16) |
                               (std::uint32_t{e[1]} << 8) | e[2];
    const bool same = e[3] == 0 ? (p >> 24) == 0 : p == want;
    if (!same && bad++ == 0) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "pixel (%zu, %zu) is %08X, expected %08X", i % std::size_t(pam.width),
                    i / std::size_t(pam.width), p, want);
      first = buf;
    }
  }
  return bad == 0 ? std::string{} : first + " (" + std::to_string(bad) + " pixels differ)";
}

// Decodes `file` and checks it against the reference picture `ref`, both
// relative to the corpus.
void expectPicture(const std::string& file, const std::string& ref) {
  SCOPED_TRACE(file);
  const bmp::Result r = bmp::decode(readFile(kSuite / file));
  ASSERT_TRUE(r) << r.error.message;
  const std::optional<Pam> pam = readPam(kSuite / ref);
  ASSERT_TRUE(pam) << "cannot read " << ref;
  EXPECT_EQ(compare(r.image, *pam), "");
}

void expectRejected(const std::string& file, ErrorCode code) {
  SCOPED_TRACE(file);
  const bmp::Result r = bmp::decode(readFile(kSuite / file));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error.code, code) << r.error.message;
  EXPECT_FALSE(r.error.message.empty());
  EXPECT_TRUE(r.image.pixels.empty());
}

// A file's outcome: a reference picture, or an error code.
struct Outcome {
  const char* file;
  const char* picture;  // nullptr: rejected with `code`
  ErrorCode code = ErrorCode::none;
};

// Every BMP of the corpus folder has a row in `table` (or is in `elsewhere`).
template <std::size_t N>
void expectEveryFileListed(const std::string& folder, const Outcome (&table)[N],
                           std::initializer_list<std::string> elsewhere = {}) {
  for (const auto& entry : fs::directory_iterator(kSuite / folder)) {
    if (entry.path().extension() != ".bmp") continue;
    const std::string name = folder + "/" + entry.path().filename().string();
    const bool inTable =
        std::any_of(std::begin(table), std::end(table), [&](const Outcome& o) { return name == o.file; });
    const bool listed = inTable || std::find(elsewhere.begin(), elsewhere.end(), name) != elsewhere.end();
    EXPECT_TRUE(listed) << name << " has no expected outcome";
  }
}

class Bmpsuite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kSuite / "g")) GTEST_SKIP() << "bmpsuite not found at " << kSuite;
  }
  void check(const Outcome& o) {
    if (o.picture != nullptr)
      expectPicture(o.file, o.picture);
    else
      expectRejected(o.file, o.code);
  }
};

TEST_F(Bmpsuite, GoodFilesEqualTheirReference) {
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(kSuite / "g")) {
    if (entry.path().extension() != ".bmp") continue;
    ++seen;
    const std::string stem = entry.path().stem().string();
    expectPicture("g/" + stem + ".bmp", "ref/g/" + stem + ".pam");
  }
  EXPECT_GT(seen, 0);
}

// Our choice for every questionable file. RLE gaps are transparent (the .1
// pictures); unused bits of BI_RGB pixels are ignored; alpha masks honoured.
TEST_F(Bmpsuite, QuestionableFilesGiveOurChosenOutcome) {
  const Outcome table[] = {
      {"q/pal1huffmsb.bmp", nullptr, ErrorCode::bad_compression},
      {"q/pal1p1.bmp", "ref/q/pal1p1.pam"},
      {"q/pal2.bmp", "ref/q/pal2.pam"},
      {"q/pal2color.bmp", "ref/q/pal2color.pam"},
      {"q/pal4rlecut.bmp", "ref/q/pal4rlecut.1.pam"},
      {"q/pal4rletrns.bmp", "ref/q/pal4rletrns.1.pam"},
      {"q/pal8offs.bmp", "ref/q/pal8offs.pam"},
      {"q/pal8os2-hs.bmp", "ref/q/pal8os2-hs.pam"},
      {"q/pal8os2-sz.bmp", "ref/q/pal8os2-sz.pam"},
      {"q/pal8os2sp.bmp", "ref/q/pal8os2sp.pam"},
      {"q/pal8os2v2-16.bmp", "ref/q/pal8os2v2-16.pam"},
      {"q/pal8os2v2-40sz.bmp", "ref/q/pal8os2v2-40sz.pam"},
      {"q/pal8os2v2-sz.bmp", "ref/q/pal8os2v2-sz.pam"},
      {"q/pal8os2v2.bmp", "ref/q/pal8os2v2.pam"},
      {"q/pal8oversizepal.bmp", "ref/g/pal8.pam"},
      {"q/pal8rlecut.bmp", "ref/q/pal8rlecut.1.pam"},
      {"q/pal8rletrns.bmp", "ref/q/pal8rletrns.1.pam"},
      {"q/rgb16-231.bmp", "ref/q/rgb16-231.pam"},
      {"q/rgb16-3103.bmp", "ref/q/rgb16-3103.pam"},
      {"q/rgb16faketrns.bmp", "ref/q/rgb16faketrns.1.pam"},
      {"q/rgb24jpeg.bmp", nullptr, ErrorCode::embedded_image},
      {"q/rgb24largepal.bmp", "ref/q/rgb24largepal.pam"},
      {"q/rgb24lprof.bmp", "ref/q/rgb24lprof.pam"},
      {"q/rgb24png.bmp", nullptr, ErrorCode::embedded_image},
      {"q/rgb24prof.bmp", "ref/q/rgb24prof.pam"},
      {"q/rgb24prof2.bmp", "ref/q/rgb24prof2.pam"},
      {"q/rgb24rle24.bmp", nullptr, ErrorCode::bad_compression},
      {"q/rgb32-111110.bmp", "ref/q/rgb32-111110.pam"},
      {"q/rgb32-7187.bmp", "ref/q/rgb32-7187.pam"},
      {"q/rgb32-xbgr.bmp", "ref/q/rgb32-xbgr.pam"},
      {"q/rgb32fakealpha.bmp", "ref/q/rgb32fakealpha.1.pam"},
      {"q/rgb32h52.bmp", "ref/q/rgb32h52.pam"},
      {"q/rgba16-1924.bmp", "ref/q/rgba16-1924.pam"},
      {"q/rgba16-4444.bmp", "ref/q/rgba16-4444.pam"},
      {"q/rgba16-5551.bmp", "ref/q/rgba16-5551.pam"},
      {"q/rgba32-1.bmp", "ref/q/rgba32-1.pam"},
      {"q/rgba32-1010102.bmp", "ref/q/rgba32-1010102.pam"},
      {"q/rgba32-2.bmp", "ref/q/rgba32-2.pam"},
      {"q/rgba32-61754.bmp", "ref/q/rgba32-61754.pam"},
      {"q/rgba32-81284.bmp", "ref/q/rgba32-81284.pam"},
      {"q/rgba32abf.bmp", "ref/q/rgba32-1.pam"},
      {"q/rgba32h56.bmp", "ref/q/rgba32h56.pam"},
      {"q/rgba64.bmp", nullptr, ErrorCode::bad_bit_count},
  };
  for (const Outcome& o : table) check(o);
  expectEveryFileListed("q", table);
}

// Bad files whose pixels are intact decode (the lying field is ignored); the
// rest are refused with the code that names the fault.
TEST_F(Bmpsuite, BadFilesAreRefusedOrDecodedSafely) {
  const Outcome table[] = {
      {"b/badbitcount.bmp", nullptr, ErrorCode::bad_bit_count},
      {"b/badbitssize.bmp", "ref/g/pal1.pam"},
      {"b/baddens1.bmp", "ref/g/pal1.pam"},
      {"b/baddens2.bmp", "ref/g/pal1.pam"},
      {"b/badfilesize.bmp", "ref/g/pal1.pam"},
      {"b/badheadersize.bmp", nullptr, ErrorCode::bad_header},
      {"b/badpalettesize.bmp", nullptr, ErrorCode::bad_palette},
      {"b/badplanes.bmp", nullptr, ErrorCode::bad_header},
      {"b/badrle.bmp", nullptr, ErrorCode::bad_rle},
      {"b/badrle4.bmp", nullptr, ErrorCode::bad_rle},
      {"b/badrle4bis.bmp", nullptr, ErrorCode::bad_rle},
      {"b/badrle4ter.bmp", nullptr, ErrorCode::bad_rle},
      {"b/badrlebis.bmp", nullptr, ErrorCode::bad_rle},
      {"b/badrleter.bmp", nullptr, ErrorCode::bad_rle},
      {"b/badwidth.bmp", nullptr, ErrorCode::bad_dimensions},
      {"b/reallybig.bmp", nullptr, ErrorCode::bad_dimensions},
      {"b/rgb16-880.bmp", nullptr, ErrorCode::bad_masks},
      {"b/rletopdown.bmp", nullptr, ErrorCode::bad_compression},
      {"b/shortfile.bmp", nullptr, ErrorCode::truncated},
  };
  for (const Outcome& o : table) check(o);
  expectEveryFileListed("b", table, {"b/pal8badindex.bmp"});
}

// Indices past the 101-entry palette come out opaque black; the others keep
// the colours of the intact picture.
TEST_F(Bmpsuite, IndicesPastThePaletteAreOpaqueBlack) {
  const bmp::Result r = bmp::decode(readFile(kSuite / "b/pal8badindex.bmp"));
  ASSERT_TRUE(r) << r.error.message;
  const std::optional<Pam> pam = readPam(kSuite / "ref/g/pal8.pam");
  ASSERT_TRUE(pam);
  ASSERT_EQ(r.image.pixels.size(), pam->rgba.size() / 4);
  std::size_t black = 0;
  for (std::size_t i = 0; i < r.image.pixels.size(); ++i) {
    const std::uint8_t* e = &pam->rgba[4 * i];
    const std::uint32_t want = 0xFF000000u | (std::uint32_t{e[0]} << 16) | (std::uint32_t{e[1]} << 8) | e[2];
    const std::uint32_t p = r.image.pixels[i];
    if (p != want) {
      ASSERT_EQ(p, 0xFF000000u) << "pixel " << i;
      ++black;
    }
  }
  EXPECT_GT(black, 0u);
}

TEST_F(Bmpsuite, ReallyBigIsRefusedBeforeAllocating) {
  const std::vector<std::uint8_t> file = readFile(kSuite / "b/reallybig.bmp");
  bmptest::AllocationProbe probe;
  const bmp::Result r = bmp::decode(file);
  EXPECT_EQ(r.error.code, ErrorCode::bad_dimensions) << r.error.message;
  EXPECT_LT(probe.largest(), 4096u);
}

}  // namespace
