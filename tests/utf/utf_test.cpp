// UTF-16 <-> UTF-8: round trips of every plane, what becomes U+FFFD, and
// file names whose bytes are kept exactly.

#include "platform/utf/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using utf::fromUtf8;
using utf::toUtf8;

TEST(Utf, ConvertsBetweenUtf16AndUtf8ReplacingWhatIsMalformed) {
  EXPECT_EQ(toUtf8(u"caf\u00e9 \u2013 \U0001F600"), "caf\xc3\xa9 \xe2\x80\x93 \xf0\x9f\x98\x80");
  EXPECT_EQ(fromUtf8("caf\xc3\xa9 \xe2\x80\x93 \xf0\x9f\x98\x80"), u"caf\u00e9 \u2013 \U0001F600");
  EXPECT_EQ(toUtf8(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\xef\xbf\xbd" "b");  // lone surrogate
  EXPECT_EQ(fromUtf8("a\xff" "b"), u"a\uFFFDb");
  EXPECT_EQ(fromUtf8("\xc0\xaf"), u"\uFFFD\uFFFD");      // overlong
  EXPECT_EQ(fromUtf8("\xe0\x9f\xbf"), u"\uFFFD\uFFFD\uFFFD");  // U+07FF in three bytes: overlong
  EXPECT_EQ(fromUtf8("\xf0\x90\x80\x80"), u"\U00010000");  // the least four-byte value
  EXPECT_EQ(fromUtf8("\xf0\x8f\xbf\xbf"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // U+FFFF in four bytes: overlong
  EXPECT_EQ(fromUtf8("\xf4\x8f\xbf\xbf"), u"\U0010FFFF");  // the greatest value
  EXPECT_EQ(fromUtf8("\xf4\x90\x80\x80"), u"\uFFFD\uFFFD\uFFFD\uFFFD");  // past U+10FFFF
  EXPECT_EQ(toUtf8(u"\U00010000\U0010FFFF"), "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf");  // D800 DC00, DBFF DFFF
  EXPECT_EQ(fromUtf8("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(fromUtf8("ab\xe2\x80"), u"ab\uFFFD\uFFFD");  // cut short
}

TEST(Utf, FileNameBytesSurviveTheRoundTripThroughUtf16) {
  struct Case {
    std::string bytes;
    std::u16string text;  // what fromBytes(bytes, "\\") gives
  };
  const std::u16string e9(1, char16_t(0xDCE9)), backslash(1, char16_t(0xDC5C));
  for (const Case& c : std::vector<Case>{
           {"/opt/caf\xc3\xa9 \xf0\x9f\x98\x80", u"/opt/caf\u00e9 \U0001F600"},  // valid UTF-8 is text
           {"/tmp/caf\xe9", u"/tmp/caf" + e9},                                    // Latin-1, not UTF-8
           {"/tmp/a\\b", u"/tmp/a" + backslash + u"b"},                             // a folder's own backslash
           {"\xed\xa0\x80\xc0\xaf\xff", u"\xDCED\xDCA0\xDC80\xDCC0\xDCAF\xDCFF"},     // surrogate, overlong
           {"ab\xe2\x80", u"ab\xDCE2\xDC80"},                                       // cut short
       }) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(utf::fromBytes(c.bytes, "\\"), c.text);
    EXPECT_EQ(utf::toBytes(c.text), c.bytes);
  }
  // Every byte alone and every pair of bytes comes back unchanged.
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      const std::string bytes{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(utf::toBytes(utf::fromBytes(bytes, "\\")), bytes) << a << " " << b;
    }
  // Unpaired surrogates other than the escapes are refused.
  EXPECT_EQ(utf::toBytes(std::u16string(u"a") + char16_t(0xDBFF)), std::nullopt);         // high, then the end
  EXPECT_EQ(utf::toBytes(std::u16string(u"a") + char16_t(0xDD00) + u"b"), std::nullopt);  // low, past the escapes
  EXPECT_EQ(utf::toUtf32(std::u16string(u"\U0001F600") + char16_t(0xD800) + u"x"), U"\U0001F600\uFFFDx");
}

}  // namespace
