// Wrapping and placement for the message box. All sizes are whole pixels.

#include "platform/runtime/msgbox_layout.h"

#include <algorithm>

namespace rt::detail {
namespace {

// Breaks one paragraph (no line breaks inside) into lines of at most
// maxWidth pixels.
void wrapParagraph(std::u32string_view para, int maxWidth, const Measure& measure,
                   std::vector<std::u32string>& out) {
  if (para.empty()) {
    // The loop below adds nothing for an empty paragraph, so this is what keeps a blank line's
    // height in the text block.
    out.emplace_back();
    return;
  }
  std::size_t start = 0;
  while (start < para.size()) {
    // The longest run from `start` that fits, preferring to end at a space.
    std::size_t end = start;
    std::size_t lastBreak = std::u32string_view::npos;
    while (end < para.size()) {
      std::size_t next = end + 1;
      // The whole run is measured again with each added character, so character widths need not
      // add up exactly.
      if (measure(para.substr(start, next - start)) > maxWidth) break;
      end = next;
      if (end < para.size() && para[end] == U' ') lastBreak = end;
    }
    if (end == para.size()) {
      out.emplace_back(para.substr(start));
      break;
    }
    // At 10 pixels a character and maxWidth 50, "aaa bbb" stops at end 5 with lastBreak 3: the
    // line is "aaa", and the next starts at "bbb" once the space is skipped.
    std::size_t cut = end;
    if (para[end] == U' ') {
      cut = end;  // the run ends right before a space
    } else if (lastBreak != std::u32string_view::npos) {
      cut = lastBreak;
    } else if (cut == start) {
      // Without this step start would not move and the loop would never end; the line may then
      // exceed maxWidth.
      cut = start + 1;  // not even one character fits: take it anyway
    }
    std::u32string_view line = para.substr(start, cut - start);
    while (!line.empty() && line.back() == U' ') line.remove_suffix(1);
    out.emplace_back(line);
    start = cut;
    while (start < para.size() && para[start] == U' ') ++start;
  }
}

}  // namespace

std::vector<std::u32string> wrapText(std::u32string_view text, int maxWidth, const Measure& measure) {
  std::vector<std::u32string> lines;
  std::size_t start = 0;
  // The index runs one past the text so that the last paragraph is flushed too; empty text gives
  // one empty line, and "a\n" gives two.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != U'\r' && text[i] != U'\n') continue;
    wrapParagraph(text.substr(start, i - start), maxWidth, measure, lines);
    if (i + 1 < text.size() && text[i] == U'\r' && text[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  return lines;
}

int textWidthFor(int screenWidth, bool icon, double dpi) {
  auto px = [dpi](int designed) { return scaled(designed, dpi); };
  int chrome = 2 * px(kBoxMargin) + (icon ? px(kIconSize) + px(kIconGap) : 0);
  // A fifth of the screen stays free. With an icon at 96 dpi, 640 gives 640 - 128 - 76 = 436; 800
  // gives 564, cut to 480.
  int room = screenWidth - screenWidth / 5 - chrome;
  return std::clamp(room, px(100), px(kMaxTextWidth));
}

BoxLayout layoutBox(const BoxInput& in, const Measure& measure) {
  auto px = [&in](int designed) { return scaled(designed, in.dpi); };
  const int margin = px(kBoxMargin), iconSize = px(kIconSize), iconGap = px(kIconGap);
  BoxLayout b;
  b.lineHeight = in.lineHeight;
  b.lines = wrapText(in.prompt, textWidthFor(in.screenWidth, in.icon, in.dpi), measure);

  int textWidth = 0;
  // The box shrinks to the widest wrapped line, not to the wrapping width.
  for (const auto& line : b.lines) textWidth = std::max(textWidth, measure(line));
  int textHeight = static_cast<int>(b.lines.size()) * in.lineHeight;

  int buttonWidth = std::max(px(kButtonMinWidth), measure(in.buttonLabel) + 2 * px(kButtonPadding));
  int buttonHeight = in.lineHeight + px(10);

  int contentWidth = (in.icon ? iconSize + iconGap : 0) + textWidth;
  int width = std::max({px(kBoxMinWidth), contentWidth + 2 * margin, buttonWidth + 2 * margin});
  // The title is not wrapped, so a long one widens the box past the limit set for the prompt.
  if (in.captionHeight > 0) width = std::max(width, measure(in.title) + 2 * margin);

  int top = in.captionHeight + margin;
  int rowHeight = std::max(in.icon ? iconSize : 0, textHeight);
  if (in.captionHeight > 0) b.caption = {0, 0, width, in.captionHeight};
  if (in.icon) b.icon = {margin, top + (rowHeight - iconSize) / 2, iconSize, iconSize};
  int textX = margin + (in.icon ? iconSize + iconGap : 0);
  // The shorter of icon and text is centred on the taller: one 16-pixel line beside a 32-pixel
  // icon starts 8 pixels down.
  b.text = {textX, top + (rowHeight - textHeight) / 2, textWidth, textHeight};

  int buttonY = top + rowHeight + px(kButtonGap);
  b.button = {(width - buttonWidth) / 2, buttonY, buttonWidth, buttonHeight};
  b.width = width;
  b.height = buttonY + buttonHeight + margin;
  return b;
}

}  // namespace rt::detail
