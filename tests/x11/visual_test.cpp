// The choice of the program's visual, fed lists of visuals laid out as a
// server's set-up data lists them: the default visual where the drawing
// layer writes it; else the TrueColor visual of the most colour bits, of the
// smallest depth among those (no alpha byte), then the first listed; and no
// visual at all, with the reason, where the screen offers no TrueColor
// visual of a drawable format, which no Xvfb option makes (every Xvfb screen
// has an 8-bit TrueColor visual).

// NOTE: GoogleTest before Xlib, whose None and Bool macros break it.
#include <gtest/gtest.h>
// clang-format off
#include <X11/X.h>
// clang-format on

#include <cstdint>
#include <string>
#include <vector>

#include "platform/x11/visual.h"

namespace {

using x11::VisualEntry;

constexpr VisualEntry pseudo8{0x21, PseudoColor, 8, 8, 0, 0, 0};
constexpr VisualEntry static8{0x23, StaticColor, 8, 8, 0x07, 0x38, 0xC0};
constexpr VisualEntry true8{0x24, TrueColor, 8, 8, 0x07, 0x38, 0xC0};
constexpr VisualEntry direct24{0x22, DirectColor, 24, 32, 0xFF0000, 0xFF00, 0xFF};
constexpr VisualEntry true24{0x30, TrueColor, 24, 32, 0xFF0000, 0xFF00, 0xFF};
constexpr VisualEntry argb32{0x40, TrueColor, 32, 32, 0xFF0000, 0xFF00, 0xFF};
constexpr VisualEntry true30{0x50, TrueColor, 30, 32, 0x3FF00000, 0xFFC00, 0x3FF};
constexpr VisualEntry true16{0x60, TrueColor, 16, 16, 0xF800, 0x7E0, 0x1F};
constexpr VisualEntry true24packed{0x70, TrueColor, 24, 24, 0xFF0000, 0xFF00, 0xFF};  // 3 bytes a pixel
constexpr VisualEntry true12{0x80, TrueColor, 12, 16, 0xF00, 0xF0, 0xF};

TEST(VisualChoice, TakesTheDefaultOrElseTheBestTrueColorVisual) {
  struct Case {
    const char* what;
    std::vector<VisualEntry> visuals;
    std::uint32_t defaultId;
    std::uint32_t want;
  };
  const Case cases[] = {
      {"a TrueColor default, though a deeper one is there", {true16, true24, true30}, true16.id, true16.id},
      {"8-bit PseudoColor with only 8-bit TrueColor (Xvfb's depth 8)", {pseudo8, static8, true8}, pseudo8.id, true8.id},
      {"DirectColor with 24-bit TrueColor and ARGB (Xvfb -cc 5)", {direct24, argb32, true24}, direct24.id, true24.id},
      {"more colour bits before fewer", {pseudo8, true8, true16, true24, true30}, pseudo8.id, true30.id},
      {"the first of equals", {pseudo8, true24, {0x31, TrueColor, 24, 32, 0xFF, 0xFF00, 0xFF0000}}, pseudo8.id,
       true24.id},
      {"a default TrueColor of a format not drawn gives way", {true24packed, true16}, true24packed.id, true16.id},
      {"formats not drawn are passed over", {pseudo8, true24packed, true12, true8}, pseudo8.id, true8.id},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reason;
    const VisualEntry* got = x11::chooseVisual(c.visuals, c.defaultId, reason);
    ASSERT_NE(got, nullptr) << reason;
    EXPECT_EQ(got->id, c.want);
  }
}

TEST(VisualChoice, NoUsableTrueColorVisualSaysWhy) {
  struct Case {
    const char* what;
    std::vector<VisualEntry> visuals;
    std::uint32_t defaultId;
    std::string reason;
  };
  const Case cases[] = {
      {"no TrueColor at all",
       {pseudo8, static8, direct24},
       pseudo8.id,
       "the screen's default visual is PseudoColor of depth 8 and it offers no TrueColor visual; only TrueColor is "
       "supported"},
      {"TrueColor only in formats not drawn",
       {direct24, true24packed, true12},
       direct24.id,
       "the screen's default visual is DirectColor of depth 24 and no TrueColor visual it offers is of a supported "
       "format; only depth 24, 30 or 32 at 32 bits, 16 or 15 at 16 bits, 8 at 8 bits"},
      {"a default TrueColor of a format not drawn, and nothing else",
       {true24packed},
       true24packed.id,
       "a TrueColor screen of depth 24 at 24 bits per pixel is not supported; only depth 24, 30 or 32 at 32 bits, 16 "
       "or 15 at 16 bits, 8 at 8 bits"},
      {"no visuals", {}, 0x21, "the screen's default visual is unknown and it offers no TrueColor visual; only "
                                "TrueColor is supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reason;
    EXPECT_EQ(x11::chooseVisual(c.visuals, c.defaultId, reason), nullptr);
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
