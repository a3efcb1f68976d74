// libFuzzer entry point for the BMP decoder: every input must decode to a
// well-formed result, the same through probe() and decodeInto() and the same
// streamed (see result_check.h), without a sanitizer report. Seed it with the
// bmpsuite files; keep crashes in tests/fuzz/regressions/.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "platform/bmp/bmp.h"
#include "tests/fuzz/result_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const bmp::Result r = bmp::decode(file);
  std::string problem = bmpfuzz::checkResult(r);
  if (problem.empty()) problem = bmpfuzz::checkInto(file, r);
  if (problem.empty()) problem = bmpfuzz::checkStream(file, r);
  if (!problem.empty()) {
    std::fprintf(stderr, "bad decode result: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
