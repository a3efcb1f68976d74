// UTF-16 <-> UTF-8: round trips of every plane, and what becomes U+FFFD.

#include "platform/utf/utf.h"

#include <gtest/gtest.h>

namespace {

using utf::fromUtf8;
using utf::toUtf8;

TEST(Utf, ConvertsBetweenUtf16AndUtf8ReplacingWhatIsMalformed) {
  EXPECT_EQ(toUtf8(u"caf\u00e9 \u2013 \U0001F600"), "caf\xc3\xa9 \xe2\x80\x93 \xf0\x9f\x98\x80");
  EXPECT_EQ(fromUtf8("caf\xc3\xa9 \xe2\x80\x93 \xf0\x9f\x98\x80"), u"caf\u00e9 \u2013 \U0001F600");
  EXPECT_EQ(toUtf8(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\xef\xbf\xbd" "b");  // lone surrogate
  EXPECT_EQ(fromUtf8("a\xff" "b"), u"a\uFFFDb");
  EXPECT_EQ(fromUtf8("\xc0\xaf"), u"\uFFFD\uFFFD");      // overlong
  EXPECT_EQ(fromUtf8("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(fromUtf8("ab\xe2\x80"), u"ab\uFFFD\uFFFD");  // cut short
}

TEST(Utf, TheExactConversionRefusesAnUnpairedSurrogateInsteadOfReplacingIt) {
  EXPECT_EQ(utf::toUtf8Exact(u"caf\u00e9 \U0001F600"), "caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(utf::toUtf8Exact(std::u16string(u"a") + char16_t(0xDBFF)), std::nullopt);         // high, then the end
  EXPECT_EQ(utf::toUtf8Exact(std::u16string(u"a") + char16_t(0xDC00) + u"b"), std::nullopt);  // low alone
  EXPECT_EQ(utf::toUtf32(std::u16string(u"\U0001F600") + char16_t(0xD800) + u"x"), U"\U0001F600\uFFFDx");
}

}  // namespace
