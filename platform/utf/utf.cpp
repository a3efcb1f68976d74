// UTF-16 <-> UTF-8 by hand.

#include "platform/utf/utf.h"

namespace utf {
namespace {

// The lone surrogate U+DC00 + byte stands for a byte a file name holds that
// UTF-16 cannot carry otherwise.
constexpr char16_t kEscapeBase = 0xDC00;

// The code point starting at text[i], stepping i past it; nullopt (i past
// the lone unit) for an unpaired surrogate.
std::optional<char32_t> next(std::u16string_view text, std::size_t& i) {
  char16_t u = text[i++];
  if (u < 0xD800 || u > 0xDFFF) return u;
  if (u >= 0xDC00 || i == text.size() || text[i] < 0xDC00 || text[i] > 0xDFFF) return std::nullopt;
  char16_t low = text[i++];
  return static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
}

// Appends one code point as UTF-8.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::u32string toUtf32(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out += next(text, i).value_or(kReplacement);
  return out;
}

std::string toUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) appendUtf8(out, c);
  return out;
}

std::string toUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) appendUtf8(out, next(text, i).value_or(kReplacement));
  return out;
}

std::optional<std::string> toBytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char16_t unit = text[i];
    if (std::optional<char32_t> c = next(text, i))
      appendUtf8(out, *c);
    else if (unit >= kEscapeBase && unit <= kEscapeBase + 0xFF)
      out += static_cast<char>(unit - kEscapeBase);
    else
      return std::nullopt;
  }
  return out;
}

namespace {

// UTF-8 to UTF-16; `bad(byte)` gives the unit for each byte of a malformed
// sequence, `keep(byte)` says whether a valid ASCII byte stays as it is.
template <class Bad, class Keep>
std::u16string decode(std::string_view text, Bad bad, Keep keep) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      auto t = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((t & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed too.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (ok && (c < kMin[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)) ok = false;
    if (!ok || (extra == 0 && !keep(b))) {
      out += bad(b);
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

}  // namespace

std::u16string fromUtf8(std::string_view text) {
  return decode(text, [](unsigned char) { return static_cast<char16_t>(kReplacement); },
                [](unsigned char) { return true; });
}

std::u16string fromBytes(std::string_view bytes, std::string_view escape) {
  return decode(bytes, [](unsigned char b) { return static_cast<char16_t>(kEscapeBase + b); },
                [&](unsigned char b) { return escape.find(static_cast<char>(b)) == std::string_view::npos; });
}

}  // namespace utf
