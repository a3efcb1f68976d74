// The DirectDraw flags the layer names, each with its published value
// written out: a caller's flags are the numbers themselves, so a wrong one
// here would read a request as another. The statuses (DDERR_*) are pinned
// with the other statuses, in the com tests.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/dx7/dx7.h"

namespace {

using namespace dx7;

TEST(Constants, EveryFlagHasItsPublishedValue) {
  struct Row {
    const char* name;
    std::int32_t flag;
    std::uint32_t value;
  };
  const Row rows[] = {
      {"DDSCL_FULLSCREEN", DDSCL_FULLSCREEN, 0x1},
      {"DDSCL_ALLOWREBOOT", DDSCL_ALLOWREBOOT, 0x2},
      {"DDSCL_NOWINDOWCHANGES", DDSCL_NOWINDOWCHANGES, 0x4},
      {"DDSCL_NORMAL", DDSCL_NORMAL, 0x8},
      {"DDSCL_EXCLUSIVE", DDSCL_EXCLUSIVE, 0x10},
      {"DDSD_CAPS", DDSD_CAPS, 0x1},
      {"DDSD_HEIGHT", DDSD_HEIGHT, 0x2},
      {"DDSD_WIDTH", DDSD_WIDTH, 0x4},
      {"DDSD_PITCH", DDSD_PITCH, 0x8},
      {"DDSD_PIXELFORMAT", DDSD_PIXELFORMAT, 0x1000},
      {"DDSCAPS_OFFSCREENPLAIN", DDSCAPS_OFFSCREENPLAIN, 0x40},
      {"DDSCAPS_PRIMARYSURFACE", DDSCAPS_PRIMARYSURFACE, 0x200},
      {"DDSCAPS_SYSTEMMEMORY", DDSCAPS_SYSTEMMEMORY, 0x800},
      {"DDPF_RGB", DDPF_RGB, 0x40},
      {"DDBLT_WAIT", DDBLT_WAIT, 0x01000000},
  };
  for (const Row& row : rows) EXPECT_EQ(static_cast<std::uint32_t>(row.flag), row.value) << row.name;
}

}  // namespace
