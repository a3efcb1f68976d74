#pragma once
// Text conversion between UTF-16 (the program's strings) and UTF-8 (what X,
// the file system and stderr take), written by hand because the standard
// library's converters are deprecated. No dependencies; used by the run
// time, the DirectDraw layer and the tests.

#include <optional>
#include <string>
#include <string_view>

namespace utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// UTF-16 to code points (for measuring and wrapping); an unpaired surrogate
// becomes U+FFFD.
std::u32string toUtf32(std::u16string_view text);
// Code points to UTF-8.
std::string toUtf8(std::u32string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view text);
// UTF-8 to UTF-16; each byte of a malformed sequence (overlong, an encoded
// surrogate, past U+10FFFF, cut short) becomes U+FFFD.
std::u16string fromUtf8(std::string_view text);

// File names keep their bytes exactly through UTF-16. fromBytes decodes
// valid UTF-8 and turns each byte of a malformed sequence, and each ASCII byte in
// `escape`, into the lone surrogate U+DC00 + byte; toBytes turns each lone
// U+DC00..U+DCFF back into its byte and refuses (nullopt) any other
// unpaired surrogate. toBytes(fromBytes(b, e)) == b for every b and e.
std::u16string fromBytes(std::string_view bytes, std::string_view escape = {});
std::optional<std::string> toBytes(std::u16string_view text);

}  // namespace utf
