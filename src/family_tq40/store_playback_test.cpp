// A TQ40 treatment stored on and played by the simulated TQ40 over a real
// pseudo-terminal, with stored delays skipped through the clock seam.
#include <gtest/gtest.h>

#include "devsim/device.h"
#include "family_tq40/encoders.h"
#include "family_tq40/playback.h"
#include "family_tq40/protocol.h"
#include "family_tq40/swap.h"
#include "link/fake_clock.h"
#include "link/identify.h"

namespace pemf::tq40 {
namespace {

// Identifies the device, sends the stage-1 remainder and stage 2 of a swapped template, checks
// what the device stored, then runs start, two T rows and stop.
TEST(Tq40EndToEnd, StoresAndPlaysOnTheSimulatedDevice) {
  devsim::Options opt;
  opt.family = devsim::Family::kTq40;
  opt.serial = "TQ000777";
  opt.h_answer_ms = 0;
  devsim::SimulatedDevice device(opt);
  FastClock clock;
  CaptureConsole console;
  Env env{clock, console};
  PortPtr port = open_port_raw(device.path());

  const auto id = detect_device(port.get(), env);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->device_type, "TQ40");

  // The third row uses the largest values that still fit four hex digits: 6553.5 Hz gives FFFF and
  // 1092 minutes gives FFF0. The second row has two frequencies and no duration.
  const std::vector<FrequencyRow> rows = {{{200, 94, 970, 124, 321, 9, 49}, 4},
                                          {{7.8, 1.5}, 0},
                                          {{1000, 2000, 3000, 4000, 5000, 6000, 6553.5}, 1092}};
  const std::string name = "Knee \xC3\x88 recovery";  // È is sent as one byte
  const OpList ops = swap_treatment(TQ40_PROTOCOL, name, RepeatValue{int64_t{12}}, rows);
  // detect_device has already run ops 0-59, so only 60-85 remain, 26 records, before stage 2.
  OpList remainder;
  for (const auto& op : ops)
    if (op.stage == 1 && op.op_num >= 60) remainder.push_back(op);
  ASSERT_EQ(remainder.size(), 26u);
  ASSERT_TRUE(execute_ops_list_tq40(port.get(), remainder, env));
  ASSERT_TRUE(execute_stage_tq40(port.get(), 2, ops, env));
  EXPECT_TRUE(console.lines().size() == 2);  // identification lines only: no error line

  const devsim::Stored s = device.stored();
  EXPECT_EQ(s.name, name);
  // 12 = 0x000C.
  EXPECT_EQ(s.repeats_field, "000C");
  // The i data carries È unshifted as the single byte 0xC8. The flash is '*' plus 119 characters,
  // 120 in all.
  EXPECT_EQ(s.flash.substr(0, 20), "*Knee \xC8 recovery,12 ");
  EXPECT_EQ(s.flash.size(), 120u);
  ASSERT_EQ(s.rows.size(), rows.size());
  for (size_t k = 0; k < rows.size(); ++k)
    EXPECT_EQ(s.rows[k].raw, encode_frequency_row(rows[k].frequencies, double(rows[k].duration)));

  // Playback: start, two rows, stop.
  ASSERT_TRUE(execute_ops_list_tq40(port.get(), generate_start_ops(), env));
  EXPECT_TRUE(device.in_playback());
  for (size_t k = 0; k < 2; ++k) {
    OpList t = generate_t_command_ops(rows[k]);
    // Numbers the 150 records by position before running them.
    renumber(t);
    ASSERT_TRUE(execute_ops_list_tq40(port.get(), t, env));
  }
  ASSERT_TRUE(execute_ops_list_tq40(port.get(), generate_stop_ops(), env));
  EXPECT_FALSE(device.in_playback());
  const auto played = device.played();
  // Only the two rows sent with T are reported as played.
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].frequencies, (std::vector<double>{200, 94, 970, 124, 321, 9, 49}));
  EXPECT_EQ(played[0].seconds, 240);
  EXPECT_EQ(played[1].raw, encode_frequency_row({7.8, 1.5}, 0));
}

}  // namespace
}  // namespace pemf::tq40
