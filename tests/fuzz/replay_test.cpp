// Replays the fuzz seeds without a fuzzer: every bmpsuite file and every kept
// regression input goes through bmp::decode, and each result must be well
// formed, and the same through probe and decodeInto and streamed. Run under
// the sanitizer build this repeats what the fuzzer checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/bmp/bmp.h"
#include "tests/fuzz/result_check.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes every regular file under `dir`; returns how many there were.
int replayFolder(const fs::path& dir) {
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
    ++count;
    SCOPED_TRACE(entry.path().string());
    const std::vector<std::uint8_t> file = readFile(entry.path());
    const bmp::Result r = bmp::decode(file);
    EXPECT_EQ(bmpfuzz::checkResult(r), "");
    EXPECT_EQ(bmpfuzz::checkInto(file, r), "");
    EXPECT_EQ(bmpfuzz::checkStream(file, r), "");
  }
  return count;
}

TEST(FuzzReplay, BmpsuiteSeeds) {
  const fs::path suite = BF_BMPSUITE_DIR;
  if (!fs::is_directory(suite / "g")) GTEST_SKIP() << "bmpsuite not found at " << suite;
  for (const char* folder : {"g", "q", "b"}) EXPECT_GT(replayFolder(suite / folder), 0) << folder;
}

TEST(FuzzReplay, KeptRegressions) {
  const fs::path dir = fs::path(BF_SOURCE_DIR) / "tests/fuzz/regressions";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  // Counted apart from the replay, so a replay that misses files fails.
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    kept += entry.is_regular_file() && entry.path().filename() != "README.md";
  ASSERT_GT(kept, 0) << "no inputs in " << dir;
  EXPECT_GE(replayFolder(dir), kept);
}

}  // namespace
