#pragma once
// The message box's layout as pure arithmetic: given a way to measure text
// and the font's line height, wrap the prompt and place the icon, the text
// lines and the OK button. The X code (x11_msgbox.cpp) only measures and
// draws what this computes, so the geometry is tested without a display.
//
//   +-------------------------------------------+
//   | caption strip (only when no window manager draws one)
//   |  [icon]  line 1 of the prompt              |
//   |          line 2 ...                        |
//   |                              [   OK   ]    |
//   +-------------------------------------------+

#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rt::detail {

// Width in pixels of a run of text in the box's font.
using Measure = std::function<int(std::u32string_view)>;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// Fixed dimensions of the box, in pixels at 96 dpi; the box scales them to
// the desktop's resolution.
inline constexpr int kBoxMargin = 16;        // around the content
inline constexpr int kIconSize = 32;
inline constexpr int kIconGap = 12;          // between icon and text
inline constexpr int kButtonGap = 16;        // between text and button row
inline constexpr int kButtonMinWidth = 80;
inline constexpr int kButtonPadding = 12;    // each side of the label
inline constexpr int kBoxMinWidth = 180;
inline constexpr int kMaxTextWidth = 480;    // wrapping width on a large screen
inline constexpr int kMinSpacing = 4;        // the vertical margins and gap, on a screen too low for them

// A length designed at 96 dpi, at `dpi`, to the nearest pixel.
inline int scaled(int px, double dpi) { return static_cast<int>(std::lround(px * dpi / 96)); }

// The last line kept of a prompt too long for the screen ends with this.
inline constexpr char32_t kEllipsis = U'\u2026';

// Splits `text` into lines no wider than maxWidth: at CR LF, CR or LF first,
// then greedily at spaces; a word wider than the line is broken between
// characters. Spaces at a wrap point are dropped; empty lines are kept.
std::vector<std::u32string> wrapText(std::u32string_view text, int maxWidth, const Measure& measure);

struct BoxLayout {
  int width = 0, height = 0;
  Rect caption;                      // empty unless asked for
  Rect icon;                         // empty when there is no icon
  Rect text;                         // the block of lines
  std::vector<std::u32string> lines;
  int lineHeight = 0;
  Rect button;
};

struct BoxInput {
  std::u32string_view prompt;
  std::u32string_view title;          // only measured when drawn in a caption strip
  std::u32string_view buttonLabel;
  bool icon = false;
  int lineHeight = 0;                 // font ascent + descent
  int captionHeight = 0;              // 0 when the window manager draws the title
  int screenWidth = 0;                // narrows the wrapping width on small screens
  double dpi = 96;                    // scales the fixed dimensions
  int screenHeight = 0;               // the most the box may be high; 0 for no limit
};

// The box for `in`, no wider than the screen. On a screen too low for it,
// the prompt is wrapped to the screen's whole width, then the vertical
// margins and the gap above the button narrow (to kMinSpacing), and then
// the lines that still do not fit are left out, the last one kept ending
// with kEllipsis, so that the OK button is always on the screen.
BoxLayout layoutBox(const BoxInput& in, const Measure& measure);

// The wrapping width for a screen of that width: kMaxTextWidth (at `dpi`),
// or less so that the box keeps a margin of a tenth of the screen each side;
// never less than 100 (at `dpi`) unless the screen cannot hold even that.
int textWidthFor(int screenWidth, bool icon, double dpi = 96);

}  // namespace rt::detail
