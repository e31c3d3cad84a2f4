/*
 * Checks the VX118C encoders against fixed input/expected tables, edge values included.
 */
#include "family_vx118c/encoders.h"

#include <gtest/gtest.h>

namespace pemf::vx118c {
namespace {

TEST(Vx118cEncoders, Fields) {
  // The 6553.6 case shows that hex_field does not cut a fifth digit. The -1.0 case keeps its sign
  // in the field.
  const std::vector<std::pair<std::optional<double>, std::string>> freqs = {
      {200.0, "07D0"},  {94.0, "03AC"},    {970.0, "25E4"},        {6.8, "0044"},    {7.8, "004E"},
      {0.0, "C350"},    {-0.0, "C350"},    {std::nullopt, "C350"}, {5000.0, "C350"}, {0.05, "0000"},
      {6553.5, "FFFF"}, {6553.6, "10000"}, {-1.0, "-00A"}};
  for (const auto& [hz, text] : freqs) EXPECT_EQ(encode_frequency(hz), text);
  // Minutes become seconds: 2 min is 120 s, "0078". 1093 min is 65580 s, five digits.
  const std::vector<std::pair<double, std::string>> durations = {
      {2, "0078"},   {6, "0168"},    {7, "01A4"},    {0, "0000"},
      {1.5, "005A"}, {1092, "FFF0"}, {1093, "1002C"}};
  for (const auto& [min, text] : durations) EXPECT_EQ(encode_duration(min), text);
  // 2.9 truncates to 2, and the text "12" is parsed to 12 before clamping.
  const std::vector<std::pair<RepeatValue, std::string>> repeats = {
      {int64_t{0}, "0000"},       {int64_t{1}, "0001"},  {int64_t{255}, "00FF"},
      {int64_t{256}, "00FF"},     {int64_t{-3}, "0000"}, {2.9, "0002"},
      {std::string("12"), "000C"}};
  for (const auto& [count, text] : repeats) EXPECT_EQ(encode_repeats(count), text);
  // "X" at 1000 µA clamps to level 7 without the A bit. An empty polarity at 200 µA gives level 3.
  const std::vector<std::tuple<std::string, int64_t, std::string>> pc = {
      {"A", 100, "0009"},  {"P", 50, "0000"}, {"A", 400, "000F"}, {"a", 0, "0008"},
      {"X", 1000, "0007"}, {"A", 99, "0008"}, {"A", 450, "000F"}, {"A", 149, "0009"},
      {"P", -100, "0000"}, {"", 200, "0003"}};
  for (const auto& [pol, ua, text] : pc) EXPECT_EQ(encode_polarity_current(pol, ua), text);
}

TEST(Vx118cEncoders, Rows) {
  EXPECT_EQ(encode_frequency_row({200.0, 94.0, 970.0, 124.0, 321.0, 9.0, 49.0, 49.0, 84.0, 0.0}, 2),
            "07D003AC25E404D80C8A005A01EA01EA0348C35000780000");
  EXPECT_EQ(
      encode_frequency_row({7.8, 396.0, 417.0, 528.0, 639.0, 741.0, 94.0, 49.0, 84.0, 0.0}, 2),
      "004E0F78104A14A018F61CF203AC01EA0348C35000780000");
  // With seven frequencies, fields 8-10 (characters 28-39) are the zero code.
  EXPECT_EQ(encode_frequency_row({1, 1, 1, 1, 1, 1, 1}, 1).substr(28, 12), "C350C350C350");
  // An eleventh frequency changes nothing.
  EXPECT_EQ(encode_frequency_row({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 777}, 1),
            encode_frequency_row({1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1));
  try {
    // 7000 Hz overflows one field, so the row is 49 characters.
    encode_frequency_row({7000.0}, 1);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Row should be 48 chars, got 49");
  }
}

TEST(Vx118cEncoders, IdStringAndCase) {
  // The space plus the 14-character name is 15 characters, padded with 39 spaces to 54.
  EXPECT_EQ(build_id_string(U"Test Treatment"), U" TEST TREATMENT" + std::u32string(39, U' '));
  EXPECT_EQ(build_id_string(U"Test Treatment", true),
            U" *TEST TREATMENT" + std::u32string(38, U' '));
  const std::u32string n60(60, U'q');
  // A 60-character name is cut to 53 letters after the leading space.
  EXPECT_EQ(build_id_string(n60), U" " + std::u32string(53, U'Q'));
  EXPECT_EQ(build_id_string(n60, true), U" *" + std::u32string(52, U'Q'));
  // Latin-1 letters with a one-byte partner change case; ß, ÿ, ÷ and µ do not.
  EXPECT_EQ(build_id_string(U"\u00e0\u00fe\u00df\u00ff\u00f7\u00b5").substr(0, 7),
            U" \u00c0\u00de\u00df\u00ff\u00f7\u00b5");
  EXPECT_EQ(to_lower(U'\u00c9'), U'\u00e9');
  EXPECT_EQ(to_lower(U'\u00d7'), U'\u00d7');
}

TEST(Vx118cEncoders, FlashData) {
  // The 16 characters are padded to 60 with 44 spaces.
  EXPECT_EQ(build_flash_data(U"Test Treatment", U"0"),
            U"Test Treatment,0" + std::u32string(44, U' '));
  const std::vector<std::u32string> members = {U"Treatment A", U"Treatment B"};
  EXPECT_EQ(build_flash_data(U"Compiled Test", U"0", members),
            U"*compiled test,0" + std::u32string(44, U' ') + U"Treatment A" +
                std::u32string(49, U' ') + U"Treatment B" + std::u32string(49, U' '));
  // An empty member vector gives the single form, one 60-character field.
  EXPECT_EQ(build_flash_data(U"X", U"1", std::vector<std::u32string>{}).size(), 60u);
  // Truncation happens after joining, so a 59-character name drops the repeats text entirely.
  EXPECT_EQ(build_flash_data(std::u32string(59, U'n'), U"1"), std::u32string(59, U'n') + U",");
  // With a 58-character name, "12" is cut to "1".
  EXPECT_EQ(build_flash_data(std::u32string(58, U'n'), U"12"), std::u32string(58, U'n') + U",1");
  EXPECT_EQ(build_flash_data(U"N", U"300").substr(0, 6), U"N,300 ");
}

}  // namespace
}  // namespace pemf::vx118c
