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
      if (measure(para.substr(start, next - start)) > maxWidth) break;
      end = next;
      if (end < para.size() && para[end] == U' ') lastBreak = end;
    }
    if (end == para.size()) {
      out.emplace_back(para.substr(start));
      break;
    }
    std::size_t cut = end;
    if (para[end] == U' ') {
      cut = end;  // the run ends right before a space
    } else if (lastBreak != std::u32string_view::npos) {
      cut = lastBreak;
    } else if (cut == start) {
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
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != U'\r' && text[i] != U'\n') continue;
    wrapParagraph(text.substr(start, i - start), maxWidth, measure, lines);
    if (i + 1 < text.size() && text[i] == U'\r' && text[i + 1] == U'\n') ++i;
    start = i + 1;
  }
  return lines;
}

int textWidthFor(int screenWidth, bool icon) {
  int chrome = 2 * kBoxMargin + (icon ? kIconSize + kIconGap : 0);
  int room = screenWidth - screenWidth / 5 - chrome;
  return std::clamp(room, 100, kMaxTextWidth);
}

BoxLayout layoutBox(const BoxInput& in, const Measure& measure) {
  BoxLayout b;
  b.lineHeight = in.lineHeight;
  b.lines = wrapText(in.prompt, textWidthFor(in.screenWidth, in.icon), measure);

  int textWidth = 0;
  for (const auto& line : b.lines) textWidth = std::max(textWidth, measure(line));
  int textHeight = static_cast<int>(b.lines.size()) * in.lineHeight;

  int buttonWidth = std::max(kButtonMinWidth, measure(in.buttonLabel) + 2 * kButtonPadding);
  int buttonHeight = in.lineHeight + 10;

  int contentWidth = (in.icon ? kIconSize + kIconGap : 0) + textWidth;
  int width = std::max({kBoxMinWidth, contentWidth + 2 * kBoxMargin, buttonWidth + 2 * kBoxMargin});
  if (in.captionHeight > 0) width = std::max(width, measure(in.title) + 2 * kBoxMargin);

  int top = in.captionHeight + kBoxMargin;
  int rowHeight = std::max(in.icon ? kIconSize : 0, textHeight);
  if (in.captionHeight > 0) b.caption = {0, 0, width, in.captionHeight};
  if (in.icon) b.icon = {kBoxMargin, top + (rowHeight - kIconSize) / 2, kIconSize, kIconSize};
  int textX = kBoxMargin + (in.icon ? kIconSize + kIconGap : 0);
  b.text = {textX, top + (rowHeight - textHeight) / 2, textWidth, textHeight};

  int buttonY = top + rowHeight + kButtonGap;
  b.button = {(width - buttonWidth) / 2, buttonY, buttonWidth, buttonHeight};
  b.width = width;
  b.height = buttonY + buttonHeight + kBoxMargin;
  return b;
}

}  // namespace rt::detail
