/*
 * Checks the exact operation records of the TQ40 playback lists. Each case compares action, value
 * and delay position by position, and for the T list also checks the record count, the total
 * delay, op_num and stage.
 */
#include "family_tq40/playback.h"

#include <gtest/gtest.h>

namespace pemf::tq40 {
namespace {

struct Step {
  std::string action;
  std::optional<int64_t> value;
  int64_t delay;
};

// Compares steps against ops starting at offset from, and streams the absolute index with any
// mismatch.
void expect_steps(const OpList& ops, size_t from, const std::vector<Step>& steps) {
  for (size_t k = 0; k < steps.size(); ++k) {
    const Operation& op = ops[from + k];
    EXPECT_EQ(*op.action, steps[k].action) << from + k;
    EXPECT_EQ(op.value, steps[k].value) << from + k;
    EXPECT_EQ(op.delay_before_ms, steps[k].delay) << from + k;
  }
}

TEST(Tq40Playback, StartAndStopSequences) {
  const OpList start = generate_start_ops();
  const OpList stop = generate_stop_ops();
  ASSERT_EQ(start.size(), 6u);
  ASSERT_EQ(stop.size(), 6u);
  expect_steps(start, 0,
               {{"PURGE", {}, 0},
                {"WRITE", 'H', 0},
                {"SET_TIMEOUTS", {}, 1},
                {"READ", 'H', 103},
                {"SET_TIMEOUTS", {}, 3006},
                {"READ", 'X', 0}});
  expect_steps(stop, 0,
               {{"PURGE", {}, 0},
                {"WRITE", 'H', 0},
                {"SET_TIMEOUTS", {}, 1},
                {"READ", 'H', 48},
                {"SET_TIMEOUTS", {}, 3001},
                {"READ", 'X', 0}});
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(start[i].op_num, static_cast<int64_t>(i));
    EXPECT_EQ(start[i].stage, 3);
    EXPECT_EQ(stop[i].stage, 4);
  }
  // Without renumber every record keeps op_num 0.
  EXPECT_EQ(generate_h_command_ops(3)[5].op_num, 0);
}

TEST(Tq40Playback, TCommand) {
  const OpList t = generate_t_command_ops({{200.0, 94.0, 970.0, 124.0, 321.0, 9.0, 49.0}, 4});
  ASSERT_EQ(t.size(), 150u);
  // Character cycles alternate: the first row character '0' is read after 15 ms and the second,
  // '7', after 16 ms.
  expect_steps(t, 0,
               {{"PURGE", {}, 5},
                {"WRITE", 'T', 0},
                {"SET_TIMEOUTS", {}, 0},
                {"READ", 'T', 52},
                {"PURGE", {}, 0},
                {"WRITE", '0', 0},
                {"SET_TIMEOUTS", {}, 0},
                {"READ", '0', 15},
                {"PURGE", {}, 0},
                {"WRITE", '7', 0},
                {"SET_TIMEOUTS", {}, 0},
                {"READ", '7', 16}});
  // Position 146 lies in the last character's cycle, which runs 144 to 147. Index 35 is odd, so
  // its READ waits 16 ms before the trailing 'Z' pair.
  expect_steps(
      t, 146,
      {{"SET_TIMEOUTS", {}, 0}, {"READ", '0', 16}, {"SET_TIMEOUTS", {}, 0}, {"READ", 'Z', 0}});
  int64_t delays = 0;
  for (const auto& op : t) {
    delays += *op.delay_before_ms;
    EXPECT_EQ(op.op_num, 0);
    EXPECT_EQ(op.stage, 3);
    EXPECT_FALSE(op.read_total.has_value());
  }
  // 5 + 52 + 18 * 15 + 18 * 16 = 615.
  EXPECT_EQ(delays, 615);
  // 7000 Hz gives 70000 tenths, which exceeds four hex digits.
  EXPECT_THROW(generate_t_command_ops({{7000.0}, 1}), std::invalid_argument);
}

}  // namespace
}  // namespace pemf::tq40
