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

namespace {

// The width of the icon, its gap and the margins beside the text.
int chromeWidth(bool icon, double dpi) {
  return 2 * scaled(kBoxMargin, dpi) + (icon ? scaled(kIconSize, dpi) + scaled(kIconGap, dpi) : 0);
}

// `lines` cut to the first `keep`, the last of them ending with the
// ellipsis within `maxWidth` (characters give way to it from its end).
void cutLines(std::vector<std::u32string>& lines, std::size_t keep, int maxWidth, const Measure& measure) {
  if (keep >= lines.size()) return;
  lines.resize(keep);
  std::u32string& last = lines.back();
  last += kEllipsis;
  while (last.size() > 1 && measure(last) > maxWidth) last.erase(last.size() - 2, 1);
}

}  // namespace

int textWidthFor(int screenWidth, bool icon, double dpi) {
  auto px = [dpi](int designed) { return scaled(designed, dpi); };
  const int chrome = chromeWidth(icon, dpi);
  const int room = screenWidth - screenWidth / 5 - chrome;
  const int least = screenWidth > 0 ? std::min(px(100), std::max(1, screenWidth - chrome)) : px(100);
  return std::clamp(room, least, px(kMaxTextWidth));
}

BoxLayout layoutBox(const BoxInput& in, const Measure& measure) {
  auto px = [&in](int designed) { return scaled(designed, in.dpi); };
  const int margin = px(kBoxMargin), iconSize = px(kIconSize), iconGap = px(kIconGap);
  const int iconHeight = in.icon ? iconSize : 0;
  const int buttonHeight = in.lineHeight + px(10);
  BoxLayout b;
  b.lineHeight = in.lineHeight;
  int wrap = textWidthFor(in.screenWidth, in.icon, in.dpi);
  b.lines = wrapText(in.prompt, wrap, measure);

  // What the box's height would be with vertical spacing `spacing` (the
  // designed margin and button gap at most) and `lines` lines.
  const int designedGap = px(kButtonGap);
  auto heightWith = [&](int spacing, std::size_t lines) {
    const int rows = std::max(iconHeight, static_cast<int>(lines) * in.lineHeight);
    return in.captionHeight + std::min(spacing, margin) + rows + std::min(spacing, designedGap) + buttonHeight +
           std::min(spacing, margin);
  };
  int spacing = std::max(margin, designedGap);
  if (in.screenHeight > 0 && heightWith(spacing, b.lines.size()) > in.screenHeight) {
    // Too low a screen: fewer, longer lines first.
    const int full = std::max(wrap, in.screenWidth - chromeWidth(in.icon, in.dpi));
    if (full > wrap) {
      wrap = full;
      b.lines = wrapText(in.prompt, wrap, measure);
    }
    const int least = px(kMinSpacing);
    while (spacing > least && heightWith(spacing, b.lines.size()) > in.screenHeight) --spacing;
    std::size_t keep = b.lines.size();
    while (keep > 1 && heightWith(spacing, keep) > in.screenHeight) --keep;
    cutLines(b.lines, keep, wrap, measure);
  }
  const int top = std::min(spacing, margin), buttonGap = std::min(spacing, designedGap);

  int textWidth = 0;
  for (const auto& line : b.lines) textWidth = std::max(textWidth, measure(line));
  int textHeight = static_cast<int>(b.lines.size()) * in.lineHeight;

  int buttonWidth = std::max(px(kButtonMinWidth), measure(in.buttonLabel) + 2 * px(kButtonPadding));

  int contentWidth = (in.icon ? iconSize + iconGap : 0) + textWidth;
  int minWidth = in.screenWidth > 0 ? std::min(px(kBoxMinWidth), in.screenWidth) : px(kBoxMinWidth);
  int width = std::max({minWidth, contentWidth + 2 * margin, buttonWidth + 2 * margin});
  // A title the box draws itself widens it, but not past the screen: there
  // the title is cut.
  if (in.captionHeight > 0) {
    int titled = measure(in.title) + 2 * margin;
    if (in.screenWidth > 0) titled = std::min(titled, in.screenWidth);
    width = std::max(width, titled);
  }

  int rowHeight = std::max(iconHeight, textHeight);
  int rowTop = in.captionHeight + top;
  if (in.captionHeight > 0) b.caption = {0, 0, width, in.captionHeight};
  if (in.icon) b.icon = {margin, rowTop + (rowHeight - iconSize) / 2, iconSize, iconSize};
  int textX = margin + (in.icon ? iconSize + iconGap : 0);
  b.text = {textX, rowTop + (rowHeight - textHeight) / 2, textWidth, textHeight};

  int buttonY = rowTop + rowHeight + buttonGap;
  b.button = {(width - buttonWidth) / 2, buttonY, buttonWidth, buttonHeight};
  b.width = width;
  b.height = buttonY + buttonHeight + top;
  return b;
}

}  // namespace rt::detail
