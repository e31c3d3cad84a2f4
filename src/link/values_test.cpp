/*
 * Checks hex_field's padding and sign handling, and which forms of a repeat count are accepted or
 * refused, both as an integer and as text.
 */
#include "link/values.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pemf {
namespace {

TEST(Values, HexField) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0000"},   {2000, "07D0"},  {65535, "FFFF"},  {65536, "10000"},
      {-10, "-00A"}, {-4095, "-FFF"}, {-4096, "-1000"}, {15, "000F"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(hex_field(v), text) << v;
}

TEST(Values, RepeatCountForms) {
  EXPECT_EQ(repeat_integer(RepeatValue{int64_t{15}}), 15);
  // Fractional numbers truncate toward zero in both directions.
  EXPECT_EQ(repeat_integer(RepeatValue{2.7}), 2);
  EXPECT_EQ(repeat_integer(RepeatValue{-2.7}), -2);
  EXPECT_EQ(repeat_integer(RepeatValue{std::string(" 7 ")}), 7);
  EXPECT_EQ(repeat_integer(RepeatValue{std::string("-3")}), -3);
  EXPECT_EQ(repeat_integer(RepeatValue{std::string("+4")}), 4);
  // Each bad text fails a different check: empty, not digits, a fraction, two numbers, a space
  // after the sign, and overflow.
  for (const std::string bad : {"", "abc", "2.5", "1 2", "- 1", "99999999999999999999"})
    EXPECT_THROW(repeat_integer(RepeatValue{bad}), std::invalid_argument) << bad;
  EXPECT_THROW(repeat_integer(RepeatValue{}), std::invalid_argument);
  EXPECT_THROW(repeat_integer(RepeatValue{NAN}), std::invalid_argument);
  // 1e300 is finite but exceeds the 32-bit limit.
  EXPECT_THROW(repeat_integer(RepeatValue{1e300}), std::invalid_argument);

  EXPECT_EQ(repeat_text(RepeatValue{int64_t{12}}), "12");
  EXPECT_EQ(repeat_text(RepeatValue{2.5}), "2.5");
  EXPECT_EQ(repeat_text(RepeatValue{3.0}), "3.0");
  // Text is returned as given, spaces included.
  EXPECT_EQ(repeat_text(RepeatValue{std::string(" 7")}), " 7");
}

}  // namespace
}  // namespace pemf
