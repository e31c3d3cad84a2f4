/*
 * Tests for device identification, run against a fake port and a manual clock. One test checks the
 * shape of the 60-step table and a set of fixed steps in it. A parameterised test feeds the reply
 * to Y through detect_device and checks the family and serial it scans. Two more tests check the
 * time spent on a silent device and the early stop when a table step fails.
 */
#include "link/identify.h"

#include <gtest/gtest.h>

#include "link/fake_port.h"

namespace pemf {
namespace {

TEST(Identify, TableMatchesTheIdentificationSteps) {
  const OpList& ops = STAGE1_INIT_OPS;
  ASSERT_EQ(ops.size(), 60u);
  for (size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i].op_num, static_cast<int64_t>(i));
    EXPECT_FALSE(ops[i].stage.has_value());
    // Op 20 is the only step with a delay, 1 ms; every other step carries an explicit 0.
    EXPECT_EQ(ops[i].delay_before_ms, i == 20 ? 1 : 0);
    // SET_TIMEOUTS steps carry no read_total, so the runner falls back to its 500 ms read timeout
    // for them.
    if (*ops[i].action == "SET_TIMEOUTS") {
      EXPECT_EQ(ops[i].timeout, kTimeoutField);
      EXPECT_FALSE(ops[i].read_total.has_value());
    }
  }
  const std::vector<std::pair<size_t, std::string>> spots = {
      {0, "GET_BAUD_RATE"},  {8, "SET_BAUD_RATE"}, {20, "CLR_DTR"},
      {24, "CLR_DTR"},       {35, "CLR_RTS"},      {37, "IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE"},
      {42, "SET_BAUD_RATE"}, {50, "PURGE"},        {51, "WRITE"},
      {55, "READ"},          {57, "WRITE"},        {59, "READ"}};
  for (const auto& [i, action] : spots) EXPECT_EQ(*ops[i].action, action) << i;
  EXPECT_EQ(ops[0].value, 14962);
  EXPECT_EQ(ops[38].value, 0);
  EXPECT_EQ(ops[42].value, 19200);
  EXPECT_EQ(ops[51].ch, "Q");
  EXPECT_EQ(ops[55].value, 90);
  EXPECT_EQ(ops[57].ch, "Y");
}

// A case whose type is absent expects detect_device to return none, and then the serial is not
// checked.
struct ScanCase {
  std::string reply;  // what the device sends after the echo of Y
  std::optional<std::string> type;
  std::string serial;
};

std::ostream& operator<<(std::ostream& os, const ScanCase& c) {
  return os << '"' << c.reply << '"';
}

class IdentifyScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(IdentifyScan, ScansTheReply) {
  ManualClock clock;
  CaptureConsole console;
  Env env{clock, console};
  FakePort port(&clock);
  // The fake port answers Q with "QZ" and answers Y with its echo followed by the case's reply.
  port.on_write('Q', "QZ");
  port.on_write('Y', "Y" + GetParam().reply);
  const auto id = detect_device(&port, env);
  EXPECT_EQ(id.has_value(), GetParam().type.has_value());
  if (id) {
    EXPECT_EQ(id->device_type, *GetParam().type);
    EXPECT_EQ(id->serial_number, GetParam().serial);
  }
  // Detection prints exactly these two lines, both when a family is found and when none is.
  EXPECT_EQ(console.lines(), (std::vector<std::string>{"Running Stage 1 init sequence...",
                                                       "Reading device response..."}));
}

// The cases cover a skipped E group (E plus nine bytes, then K), a zero byte dropped from the
// serial (seven characters remain), an unknown lower-case k, an empty reply, and the 15-byte
// window: K at index 14 is read, K at index 15 is not.
INSTANTIATE_TEST_SUITE_P(
    Replies, IdentifyScan,
    ::testing::Values(
        ScanCase{"K12345678Z", "TQ40", "12345678"}, ScanCase{"HABCDEFGHZ", "VX118C", "ABCDEFGH"},
        ScanCase{"F12345678Z", "TQ40", "12345678"},
        ScanCase{"E123456789K87654321Z", "TQ40", "87654321"},
        ScanCase{std::string("H123\0"
                             "5678Z",
                             10),
                 "VX118C", "1235678"},
        ScanCase{"k12345678Z", std::nullopt, ""}, ScanCase{"", std::nullopt, ""},
        ScanCase{"YK1234", "TQ40", "1234"},  // a late echo is passed over; a short reply
        ScanCase{"12345678901234K87654321Z", "TQ40", "87654321"},   // letter as 15th byte
        ScanCase{"123456789012345K87654321Z", std::nullopt, ""}));  // 16th byte is not read

// The init policy honours the 1 ms delay of op 20; the test expects about 2001 ms in all, within 1
// ms.
TEST(Identify, SilentDeviceTakesAboutTwoSeconds) {
  ManualClock clock;
  CaptureConsole console;
  Env env{clock, console};
  FakePort port(&clock);
  const TimePoint start = clock.now();
  EXPECT_FALSE(detect_device(&port, env).has_value());
  EXPECT_NEAR(Millis(clock.now() - start).count(), 2001, 1);
}

// With every write failing, op 51 fails, so it is the first WRITE of the table; the run stops
// there and prints its error last.
TEST(Identify, TableStepErrorEndsIdentification) {
  ManualClock clock;
  CaptureConsole console;
  Env env{clock, console};
  FakePort port(&clock);
  port.fail_writes = true;
  EXPECT_FALSE(detect_device(&port, env).has_value());
  EXPECT_EQ(console.lines().back(), "  Error at op 51: Input/output error");
}

}  // namespace
}  // namespace pemf
