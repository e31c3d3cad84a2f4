// VX118C treatments stored on and played by the simulated VX118C over a real
// pseudo-terminal, with stored delays skipped through the clock seam.
#include <gtest/gtest.h>

#include "devsim/device.h"
#include "family_vx118c/encoders.h"
#include "family_vx118c/playback.h"
#include "family_vx118c/protocol.h"
#include "family_vx118c/swap.h"
#include "link/fake_clock.h"
#include "link/identify.h"
#include "link/text.h"

namespace pemf::vx118c {
namespace {

// Each test gets a fresh simulated VX118C that answers H without delay. FastClock skips the stored
// delays.
class Vx118cEndToEnd : public ::testing::Test {
 protected:
  Vx118cEndToEnd() : device(options()) {}
  static devsim::Options options() {
    devsim::Options opt;
    opt.family = devsim::Family::kVx118c;
    opt.h_answer_ms = 0;
    return opt;
  }

  // Identification, the stage-1 remainder and stage 2, as a store runs them.
  void store(const TreatmentRecord& t) {
    PortPtr port = open_port_raw(device.path());
    // detect_device runs the identification on the opened port.
    ASSERT_TRUE(detect_device(port.get(), env).has_value());
    const OpList ops = swap_treatment(VX118C_PROTOCOL, t);
    OpList remainder;
    // Template records 0-59 match STAGE1_INIT_OPS. They are left out here, so only the stage-1
    // records from 60 on run after detection.
    for (const auto& op : ops)
      if (op.stage == 1 && op.op_num >= 60) remainder.push_back(op);
    ASSERT_TRUE(execute_ops_list_vx118c(port.get(), remainder, env));
    ASSERT_TRUE(execute_stage_vx118c(port.get(), 2, ops, env));
    EXPECT_EQ(console.lines().back(), "Reading device response...");  // no error line
  }

  // Rebuilds each expected field with the encoders and compares it with what the device stored.
  // Code points are narrowed to one char each, which holds because the swap refuses characters
  // above 255.
  void expect_holds(const TreatmentRecord& t) {
    const devsim::Stored s = device.stored();
    std::optional<std::vector<std::u32string>> members;
    if (t.treatment_names) {
      members.emplace();
      for (const auto& m : *t.treatment_names) members->push_back(utf8_to_u32(m));
    }
    const std::u32string flash =
        build_flash_data(utf8_to_u32(*t.name), utf8_to_u32(repeat_text(t.repeats)), members);
    std::string flash_bytes(flash.begin(), flash.end());
    EXPECT_EQ(s.flash, flash_bytes);
    const std::u32string id = build_id_string(utf8_to_u32(*t.name), t.is_compiled);
    EXPECT_EQ(s.name_field, std::string(id.begin(), id.end()));
    EXPECT_EQ(s.compiled_mark, t.is_compiled);
    EXPECT_EQ(s.repeats_field, encode_repeats(t.repeats));
    EXPECT_EQ(s.pc_field, encode_polarity_current(*t.polarity, repeat_integer(t.current)));
    ASSERT_EQ(s.rows.size(), t.rows->size());
    for (size_t k = 0; k < s.rows.size(); ++k)
      EXPECT_EQ(s.rows[k].raw,
                encode_frequency_row((*t.rows)[k].frequencies, double((*t.rows)[k].duration)));
  }

  devsim::SimulatedDevice device;
  FastClock clock;
  CaptureConsole console;
  Env env{clock, console};
};

// Repeats 3 and polarity P at 250 µA. Row k lasts k+1 minutes and starts at 200+k Hz.
TreatmentRecord record(std::string name, size_t rows) {
  TreatmentRecord t;
  t.name = std::move(name);
  t.repeats = int64_t{3};
  t.polarity = "P";
  t.current = int64_t{250};
  t.rows.emplace();
  for (size_t k = 0; k < rows; ++k)
    t.rows->push_back(
        {{200.0 + k, 94, 970, 124, 321, 9, 49, 7.8, 84, 0}, static_cast<int64_t>(k + 1)});
  return t;
}

TEST_F(Vx118cEndToEnd, StoresASingleTreatmentWhoseNameHoldsJ) {
  const TreatmentRecord t = record("Injury recovery \xC3\xA9t\xC3\xA9", 3);
  store(t);
  expect_holds(t);
  // The stored name is the upper-cased ID name, with the Latin-1 letters mapped too.
  EXPECT_EQ(device.stored().name, "INJURY RECOVERY \xC3\x89T\xC3\x89");
}

TEST_F(Vx118cEndToEnd, StoresACompiledTreatmentAndPlaysIt) {
  TreatmentRecord t = record("Joint Program", 2);
  t.is_compiled = true;
  t.treatment_names = std::vector<std::string>{"Knee joint", "Jaw", "Hip"};
  store(t);
  expect_holds(t);
  // The compiled flash header is lower case, padded after ",3".
  EXPECT_EQ(device.stored().flash.substr(0, 18), "*joint program,3  ");

  PortPtr port = open_port_raw(device.path());
  // At 250 µA, floor(200 / 50) gives level 4. With polarity P and no A bit, that is "0004".
  ASSERT_TRUE(execute_ops_list_vx118c(port.get(), generate_start_ops(*t.polarity, 250), env));
  EXPECT_TRUE(device.in_playback());
  EXPECT_EQ(device.stored().pc_field, "0004");
  for (const auto& row : *t.rows) {
    OpList ops = generate_t_command_ops(row);
    // T lists come back unnumbered, so each is renumbered before it runs.
    renumber(ops);
    ASSERT_TRUE(execute_ops_list_vx118c(port.get(), ops, env));
  }
  ASSERT_TRUE(execute_ops_list_vx118c(port.get(), generate_stop_ops(), env));
  EXPECT_FALSE(device.in_playback());
  const auto played = device.played();
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[1].raw, encode_frequency_row((*t.rows)[1].frequencies, 2));
  // Row 1 lasts 2 minutes, stored and played as 120 seconds.
  EXPECT_EQ(played[1].seconds, 120);
}

}  // namespace
}  // namespace pemf::vx118c
