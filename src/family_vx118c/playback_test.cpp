/*
 * Checks the record layout of the start, stop and T playback lists.
 */
#include "family_vx118c/playback.h"

#include <gtest/gtest.h>

namespace pemf::vx118c {
namespace {

// Concatenates the values of the WRITE records in [from, to). Each record must have an action, and
// each WRITE record a value.
std::string sent(const OpList& ops, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i)
    if (*ops[i].action == "WRITE") s += static_cast<char>(*ops[i].value);
  return s;
}

TEST(Vx118cPlayback, StartSequence) {
  const OpList ops = generate_start_ops("A", 100);
  // H gives 6 records and P gives 21.
  ASSERT_EQ(ops.size(), 27u);
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i].op_num, static_cast<int64_t>(i));
    EXPECT_EQ(ops[i].stage, 3);
  }
  EXPECT_EQ(ops[3].delay_before_ms, 364);
  EXPECT_EQ(ops[4].delay_before_ms, 3001);
  EXPECT_EQ(ops[5].value, 'X');
  EXPECT_EQ(*ops[6].action, "PURGE");
  EXPECT_EQ(ops[6].delay_before_ms, 2);
  EXPECT_EQ(ops[9].delay_before_ms, 365);
  // Expects 'H', 'P', then the polarity/current field "0009" for A at 100 µA.
  EXPECT_EQ(sent(ops, 0, 27), "HP0009");
  EXPECT_EQ(*ops[24].action, "READ");  // last data character without its PURGE
  EXPECT_EQ(*ops[25].action, "SET_TIMEOUTS");
  EXPECT_EQ(ops[26].value, 'Z');
  EXPECT_EQ(sent(generate_start_ops("P", 50), 0, 27), "HP0000");
  // A polarity other than A or a leaves the bit clear, and 200 µA is level 3.
  EXPECT_EQ(sent(generate_start_ops("x", 200), 0, 27), "HP0003");
}

TEST(Vx118cPlayback, StopSequence) {
  const OpList ops = generate_stop_ops();
  ASSERT_EQ(ops.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(ops[i].stage, 4);
    EXPECT_EQ(ops[i].op_num, static_cast<int64_t>(i));
  }
  EXPECT_EQ(ops[2].read_total, 500);
}

TEST(Vx118cPlayback, TCommand) {
  const OpList t =
      generate_t_command_ops({{200.0, 94.0, 970.0, 124.0, 321.0, 9.0, 49.0, 49.0, 84.0, 0.0}, 2});
  ASSERT_EQ(t.size(), 197u);
  EXPECT_EQ(t[0].delay_before_ms, 1);
  EXPECT_EQ(t[2].read_total, 10000);
  EXPECT_EQ(t[3].delay_before_ms, 652);
  // Each data character is a WRITE, a SET_TIMEOUTS, a READ echo and a PURGE.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> first = {
      {"WRITE", '0'}, {"SET_TIMEOUTS", {}}, {"READ", '0'}, {"PURGE", {}}};
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(*t[4 + k].action, first[k].first);
    EXPECT_EQ(t[4 + k].value, first[k].second);
  }
  EXPECT_EQ(t[6].delay_before_ms, 16);
  // The 48th character has no PURGE, so its SET_TIMEOUTS and READ sit at 193-194.
  EXPECT_EQ(*t[193].action, "SET_TIMEOUTS");
  EXPECT_EQ(t[194].value, '0');
  EXPECT_EQ(*t[195].action, "SET_TIMEOUTS");
  EXPECT_EQ(t[196].value, 'Z');
  EXPECT_EQ(sent(t, 0, 197), "T07D003AC25E404D80C8A005A01EA01EA0348C35000780000");
  // T lists are not renumbered, so every op_num is still 0.
  for (const auto& op : t) EXPECT_EQ(op.op_num, 0);
  EXPECT_THROW(generate_t_command_ops({{7000.0}, 1}), std::invalid_argument);
}

}  // namespace
}  // namespace pemf::vx118c
