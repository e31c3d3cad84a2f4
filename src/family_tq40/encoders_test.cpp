/*
 * Pins the TQ40 encoders to exact output strings. The cases cover rounding, sign, the four-digit
 * limit of each hex field, row assembly and its length check, the 32-code name shift, and the
 * fixed 60 + 59 layout of the plaintext data.
 */
#include "family_tq40/encoders.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pemf::tq40 {
namespace {

TEST(Tq40Encoders, Frequency) {
  // The fraction is dropped after scaling to tenths: 12.34 gives 123.4, so 123 = "007B", and 99.99
  // gives 999. Both 0.05 and -0.05 give 0, -1.0 gives -10 written as "-00A" within four
  // characters, and 6553.6 gives 65536, which needs five digits.
  const std::vector<std::pair<double, std::string>> cases = {
      {200.0, "07D0"}, {12.34, "007B"}, {99.99, "03E7"},  {0.0, "0000"},     {0.05, "0000"},
      {-0.05, "0000"}, {-1.0, "-00A"},  {6553.5, "FFFF"}, {6553.6, "10000"}, {7.8, "004E"}};
  for (const auto& [hz, text] : cases) EXPECT_EQ(encode_frequency(hz), text) << hz;
  EXPECT_THROW(encode_frequency(NAN), std::invalid_argument);
  EXPECT_THROW(encode_frequency(INFINITY), std::invalid_argument);
}

TEST(Tq40Encoders, DurationAndRepetitions) {
  // Minutes become seconds: 4 gives 240 = 0xF0, and 1092 gives 65520 = 0xFFF0, the largest
  // whole-minute value that fits four digits.
  EXPECT_EQ(encode_duration(4), "00F0");
  EXPECT_EQ(encode_duration(0), "0000");
  EXPECT_EQ(encode_duration(1092), "FFF0");
  // A numeric string is parsed ("12" gives 0xC), a double is truncated (2.7 gives 2), and 65536
  // overflows to five digits.
  const std::vector<std::pair<RepeatValue, std::string>> cases = {
      {int64_t{1}, "0001"},        {int64_t{15}, "000F"}, {int64_t{65535}, "FFFF"},
      {std::string("12"), "000C"}, {int64_t{-1}, "-001"}, {2.7, "0002"},
      {int64_t{65536}, "10000"}};
  for (const auto& [count, text] : cases) EXPECT_EQ(encode_repetitions(count), text);
  EXPECT_THROW(encode_repetitions(RepeatValue{std::string("ten")}), std::invalid_argument);
}

TEST(Tq40Encoders, Rows) {
  EXPECT_EQ(encode_frequency_row({200.0, 94.0, 970.0, 124.0, 321.0, 9.0, 49.0}, 4),
            "07D003AC25E404D80C8A005A01EA00F00000");
  // An empty list still yields seven zero fields, so the row stays 36 characters.
  EXPECT_EQ(encode_frequency_row({}, 4), std::string(28, '0') + "00F00000");
  EXPECT_EQ(encode_frequency_row({1, 2, 3}, 0).substr(12, 16), std::string(16, '0'));
  // Frequencies past the seventh are ignored.
  EXPECT_EQ(encode_frequency_row({1, 1, 1, 1, 1, 1, 1, 999, 999}, 1),
            encode_frequency_row({1, 1, 1, 1, 1, 1, 1}, 1));
  // A negative frequency keeps the sign inside the four-character field, so the row length is
  // unaffected.
  EXPECT_EQ(encode_frequency_row({-1.0}, 1).size(), 36u);
  for (const auto& [freqs, minutes] :
       std::vector<std::pair<std::vector<double>, double>>{{{6553.6}, 1}, {{1.0}, 1093}}) {
    try {
      encode_frequency_row(freqs, minutes);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Row should be 36 chars, got 37");
    }
  }
}

TEST(Tq40Encoders, ShiftedName) {
  // An empty name becomes 52 padding spaces shifted to '@', followed by '$' and NUL shifted to "D
  // ".
  EXPECT_EQ(build_encrypted_name(U""), std::u32string(52, U'@') + U"D ");
  EXPECT_EQ(build_encrypted_name(U"A"), U"a" + std::u32string(51, U'@') + U"D ");
  const std::u32string long_name(60, U'b');
  EXPECT_EQ(build_encrypted_name(long_name), std::u32string(52, U'b' + 32) + U"D ");
  EXPECT_EQ(build_encrypted_name(U"\u00C8")[0], char32_t{0xE8});  // code 200 -> 0xE8
  // 0xE9 + 32 = 265 no longer fits in one byte.
  EXPECT_EQ(build_encrypted_name(U"\u00E9")[0], char32_t{265});   // cannot be sent
}

TEST(Tq40Encoders, PlaintextData) {
  EXPECT_EQ(build_plaintext_data(U"Test", U"1"),
            U"Test,1" + std::u32string(54, U' ') + U"Test" + std::u32string(55, U' '));
  const std::u32string n60(60, U'x');
  // A 60-character name fills the first field, so ",5" is cut off.
  EXPECT_EQ(build_plaintext_data(n60, U"5"), n60 + std::u32string(59, U'x'));
  const std::u32string n58(58, U'x'), n59(59, U'x');
  EXPECT_EQ(build_plaintext_data(n58, U"1").substr(0, 60), n58 + U",1");
  // 58 characters leave room for ",1"; 59 keep only the comma.
  EXPECT_EQ(build_plaintext_data(n59, U"1").substr(0, 60), n59 + U",");
  EXPECT_EQ(build_plaintext_data(U"\u00C8", U"1")[0], char32_t{0xC8});
  for (const auto& name : {U"", U"a,b", U"\u00E9t\u00E9"})
    EXPECT_EQ(build_plaintext_data(name, U"12").size(), 119u);
}

}  // namespace
}  // namespace pemf::tq40
