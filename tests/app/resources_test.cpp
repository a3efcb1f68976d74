// What the executable carries: the version note, read back with readelf
// from the built program, and the two icon images.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "resources/icons.h"
#include "tests/app/icon_pixels.h"

namespace {

// Runs the command through the shell and returns all it wrote to standard output, or an empty
// string when popen fails. The exit status is dropped, so a caller can tell a failed command only
// from the text.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

TEST(VersionNote, ReadelfReadsEveryFieldOfTheVersionBlock) {
  // With stderr joined in, readelf's own complaint ends up in the failure message below.
  std::string notes = run("readelf --notes " BF_BUILD_DIR "/brackenfell 2>&1");
  ASSERT_NE(notes.find("FDO_PACKAGING_METADATA"), std::string::npos) << notes;
  // Each field is matched as raw text, quotes included; CompanyName stops at its opening quote, so
  // its value is left open.
  for (const char* field : {
           R"("FileVersion":"1.00")", R"("ProductVersion":"1.00")", R"("FileVersionNumber":"1.0.0.0")",
           R"("ProductVersionNumber":"1.0.0.0")", R"("Translation":"040904B0")", R"("ProductName":"Brackenfell")",
           R"("InternalName":"Brackenfell")", R"("OriginalFilename":"Brackenfell.exe")", R"("CompanyName":")"})
    EXPECT_NE(notes.find(field), std::string::npos) << field << " missing in\n" << notes;
}

TEST(Icons, TwoImagesOf32And16PixelsWithAtMost16Colours) {
  const auto& images = resources::icons();
  ASSERT_EQ(images.size(), 2u);
  int sizes[2] = {32, 16};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(images[i].width, sizes[i]);
    EXPECT_EQ(images[i].height, sizes[i]);
    // The set folds repeated pixels, and the transparent value 0 counts as one of the colours.
    std::set<std::uint32_t> colours(images[i].pixels, images[i].pixels + sizes[i] * sizes[i]);
    EXPECT_LE(colours.size(), 16u);
    EXPECT_GT(colours.size(), 2u);  // a picture, not a blank tile
  }
}

// The images hold the colours the XPM files write, where they write them.
TEST(Icons, ThePixelsAreTheXpmFilesColours) {
  const auto& images = resources::icons();
  ASSERT_EQ(images.size(), 2u);
  for (const test::IconPixel& p : test::kIconPixels) {
    const rt::IconImage& image = images[p.size == 32 ? 0 : 1];
    ASSERT_EQ(image.width, p.size);
    // Rows are stored top to bottom without padding: point (23, 5) of the 32-pixel image is
    // element 5 * 32 + 23 = 183.
    EXPECT_EQ(image.pixels[p.y * image.width + p.x], p.argb)
        << "at " << p.x << "," << p.y << " of the " << p.size << "-pixel image";
  }
  const std::set<std::uint32_t> palette(std::begin(test::kIconColours), std::end(test::kIconColours));
  for (const rt::IconImage& image : images) {
    const int n = image.width * image.height;
    // Equality works both ways: a palette colour that no pixel uses fails as surely as a stray
    // one.
    EXPECT_EQ(std::set<std::uint32_t>(image.pixels, image.pixels + n), palette) << image.width;
    // Only fully zero pixels count as "None"; opaque black would be 0xFF000000.
    EXPECT_EQ(std::count(image.pixels, image.pixels + n, 0u),
              image.width == 32 ? test::kIconTransparent32 : test::kIconTransparent16)
        << image.width;
  }
}

}  // namespace
