/*
 * Checks the display rule for byte text, the default fields of each record builder, where delays
 * land in a data run, the record counts at the edges, and that code points above one byte still
 * build.
 */
#include "link/builders.h"

#include <gtest/gtest.h>

namespace pemf {
namespace {

TEST(DisplayChar, FollowsTheDisplayRule) {
  // Values 32 to 126 show as themselves; all others show as bracketed upper-case hex with at least
  // two digits.
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {72, "H"},    {32, " "},   {126, "~"},    {127, "[7F]"},  {31, "[1F]"},
      {10, "[0A]"}, {0, "[00]"}, {200, "[C8]"}, {256, "[100]"}, {8364, "[20AC]"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(display_char(value), text) << value;
}

TEST(Builders, RecordsCarryTheirFields) {
  const Operation w = make_write_op(72);
  EXPECT_EQ(w.action, "WRITE");
  EXPECT_EQ(w.ch, "H");
  EXPECT_EQ(w.op_num, 0);
  EXPECT_EQ(w.stage, 2);
  EXPECT_EQ(make_write_op(72, std::string("x")).ch, "x");  // caller's char kept as given
  EXPECT_EQ(make_read_op(90).delay_before_ms, 16);

  const Operation tq = make_set_timeouts_op();
  EXPECT_EQ(tq.timeout, kTimeoutField);
  EXPECT_FALSE(tq.read_total.has_value());
  EXPECT_EQ(make_set_timeouts_op(0, 3, 10000).read_total, 10000);
  EXPECT_EQ(make_purge_op(5, 4).stage, 4);
}

TEST(Builders, DataOpsPutTheFirstDelayOnTheFirstWriteOnly) {
  const std::u32string text(48, U'A');
  for (bool skip : {false, true}) {
    const OpList ops = generate_data_ops(text, 285, 2, skip, 500);
    // 48 characters times four records gives 192; leaving out the last PURGE gives 191.
    ASSERT_EQ(ops.size(), skip ? 191u : 192u);
    for (size_t i = 0; i < ops.size(); ++i) {
      const auto& op = ops[i];
      // Only the very first WRITE carries the first delay; every READ carries 16 and all other
      // records 0.
      const int64_t expected = *op.action == "WRITE"  ? (i == 0 ? 285 : 0)
                               : *op.action == "READ" ? 16
                                                      : 0;
      EXPECT_EQ(op.delay_before_ms, expected) << i;
      if (*op.action == "SET_TIMEOUTS") {
        EXPECT_EQ(op.read_total, 500);
      }
    }
    EXPECT_EQ(*ops.back().action, skip ? "READ" : "PURGE");
  }
}

TEST(Builders, DataOpsEdgeCounts) {
  // The final-purge rule only acts inside the loop, so empty input gives no records in either
  // mode.
  EXPECT_TRUE(generate_data_ops(U"", 0, 2, true).empty());
  EXPECT_TRUE(generate_data_ops(U"", 0, 2, false).empty());
  const OpList one = generate_data_ops(U"Q", 7, 3, true);
  // One character with the final PURGE left out: WRITE, SET_TIMEOUTS, READ.
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(*one[0].action, "WRITE");
  EXPECT_EQ(one[0].delay_before_ms, 7);
  EXPECT_EQ(one[0].stage, 3);
  EXPECT_EQ(*one[2].action, "READ");
}

TEST(Builders, CodePointsAboveAByteStillBuild) {
  // 8364 is kept unreduced as the value and shown as "[20AC]", with the full four records.
  const OpList ops = generate_data_ops(U"\u20AC");
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].value, 8364);
  EXPECT_EQ(ops[0].ch, "[20AC]");
}

}  // namespace
}  // namespace pemf
