/*
 * Checks the conversions against known byte sequences and that each kind of malformed UTF-8 is
 * refused by both the validator and the decoder.
 */
#include "link/text.h"

#include <gtest/gtest.h>

namespace pemf {
namespace {

TEST(Text, DecodesPerCodePoint) {
  EXPECT_EQ(utf8_to_u32("A\xC3\xA9\xE2\x82\xAC"), (std::u32string{U'A', 0xE9, 0x20AC}));
  EXPECT_EQ(u32_to_utf8(U"\u00e9\u20ac\U0001F600"), "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(latin1_to_utf8("\xE9Z"), "\xC3\xA9Z");
}

TEST(Text, RefusesMalformedUtf8) {
  for (const std::string bad :
       {"\xC3", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "ab\xE2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
    EXPECT_THROW(utf8_to_u32(bad), std::invalid_argument);
  }
}

}  // namespace
}  // namespace pemf
