/*
 * Unit tests for the operation runner: single operations under each timing policy, whole lists
 * through the TQ40 and VX118C list runners, selection by stage, and the VX118C readback after the
 * j command. A FakePort records written bytes, events and read timeouts, a ManualClock records
 * sleeps instead of passing time, and a CaptureConsole collects error lines. Lists whose errors
 * must name an op number go through renumber first; the one that does not reports "?".
 */
#include "link/runner.h"

#include <gtest/gtest.h>

#include "link/builders.h"
#include "link/fake_port.h"

namespace pemf {
namespace {

// Builds an Operation from its parts; stage defaults to 2, the stage the stage-runner tests
// select, and the delay to none.
Operation op(const char* action, std::optional<int64_t> value = std::nullopt, int64_t delay = 0,
             std::optional<int> stage = 2) {
  Operation o;
  o.action = action;
  o.value = value;
  o.delay_before_ms = delay;
  o.stage = stage;
  return o;
}

class RunnerTest : public ::testing::Test {
 protected:
  ManualClock clock;
  CaptureConsole console;
  // Declared after clock and console because members are initialised in declaration order and Env
  // is built from both.
  Env env{clock, console};
  FakePort port{&clock};
};

TEST_F(RunnerTest, TimingPoliciesHonourTheirDelays) {
  struct Case {
    Policy policy;
    int64_t delay;
    bool slept;
  };
  // Each case gives a policy, a delay and whether a sleep of exactly that delay is expected: init
  // and TQ40 sleep for any positive delay, VX118C only above 100 ms, and a negative delay never
  // sleeps.
  const std::vector<Case> cases = {
      {Policy::kInit, 1, true},     {Policy::kInit, 0, false},     {Policy::kTq40, 1, true},
      {Policy::kTq40, 16, true},    {Policy::kVx118c, 100, false}, {Policy::kVx118c, 101, true},
      {Policy::kVx118c, 16, false}, {Policy::kTq40, -5, false},
  };
  for (const auto& c : cases) {
    // A fresh clock per case, so sleeps() holds only this case's sleep and none from earlier
    // cases.
    ManualClock fresh;
    Env e{fresh, console};
    // No port is passed, so this also shows the delay is kept without a handle.
    execute_operation(c.policy, nullptr, op("PURGE", std::nullopt, c.delay), e);
    EXPECT_EQ(fresh.sleeps(),
              c.slept ? std::vector<double>{double(c.delay)} : std::vector<double>{})
        << c.delay;
  }
}

TEST_F(RunnerTest, FailingWriteStopsTheListWithItsErrorLine) {
  struct Case {
    int64_t value;
    bool absent_handle;
    std::string line;
  };
  // Values outside 0 to 255 fail with the same line whether or not a port is present; the failing
  // step is the second one, which renumber numbers 1.
  const std::vector<Case> cases = {
      {256, false, "Error at op 1: WRITE value 256 is not a byte (0 to 255)"},
      {-1, false, "Error at op 1: WRITE value -1 is not a byte (0 to 255)"},
      {300, true, "Error at op 1: WRITE value 300 is not a byte (0 to 255)"},
  };
  for (const auto& c : cases) {
    CaptureConsole out;
    FakePort p;
    Env e{clock, out};
    OpList ops = {op("WRITE", 65), op("WRITE", c.value), op("WRITE", 66)};
    renumber(ops);
    // Both list runners share one console, so the error line is expected twice.
    for (bool vx : {false, true}) {
      Port* handle = c.absent_handle ? nullptr : &p;
      EXPECT_FALSE(vx ? execute_ops_list_vx118c(handle, ops, e)
                      : execute_ops_list_tq40(handle, ops, e));
    }
    EXPECT_EQ(out.lines(), (std::vector<std::string>{c.line, c.line}));
    // The leading WRITE of 65 runs once per runner, giving two 'A' bytes; with no handle nothing
    // is written.
    EXPECT_EQ(p.written, c.absent_handle ? "" : "AA");  // nothing after the failing step
  }
}

TEST_F(RunnerTest, PortErrorAndMissingOpNumber) {
  port.fail_writes = true;
  // The list is not renumbered, so the error names op ? and carries the port's error text.
  EXPECT_FALSE(execute_ops_list_tq40(&port, {op("WRITE", 65)}, env));
  EXPECT_EQ(console.lines(), std::vector<std::string>{"Error at op ?: Input/output error"});
}

TEST_F(RunnerTest, UnknownActionsAndAbsentHandleRunThrough) {
  // Unknown and unhandled actions pass without an error; only the READ carries a delay, 5 ms.
  const OpList ops = {op("FROBNICATE"), op("GET_HANDFLOW"), op("READ", 90, 5), op("SET_RTS"),
                      op("SET_BAUD_RATE", 9600)};
  EXPECT_TRUE(execute_ops_list_tq40(nullptr, ops, env));
  EXPECT_EQ(clock.sleeps(), std::vector<double>{5});  // no time passes but the delay
  // With a port, only READ, SET_RTS and SET_BAUD_RATE leave events; FROBNICATE and GET_HANDFLOW
  // leave none.
  EXPECT_TRUE(execute_ops_list_tq40(&port, ops, env));
  EXPECT_EQ(port.events, (std::vector<std::string>{"R -", "RTS 1", "BAUD 9600"}));
  EXPECT_TRUE(console.lines().empty());
  // A default Operation has no action, and a list holding it fails.
  Operation no_action;
  EXPECT_FALSE(execute_ops_list_tq40(&port, {no_action}, env));
}

TEST_F(RunnerTest, BaudRateZeroOrAbsentLeavesTheSpeed) {
  // A rate of 0 and an absent rate both leave the speed alone, so no BAUD event appears.
  EXPECT_TRUE(execute_ops_list_tq40(&port, {op("SET_BAUD_RATE", 0), op("SET_BAUD_RATE")}, env));
  EXPECT_TRUE(port.events.empty());
}

TEST_F(RunnerTest, SetTimeoutsUsesReadTotalOr500) {
  // The first SET_TIMEOUTS carries a read total of 10000 ms and the second none; each following
  // READ records the timeout in force, 10000 then 500.
  OpList ops = {make_set_timeouts_op(0, 2, 10000), op("READ", 1), make_set_timeouts_op(),
                op("READ", 1)};
  ops[2].timeout = 1;  // ignored
  EXPECT_TRUE(execute_ops_list_vx118c(&port, ops, env));
  EXPECT_EQ(port.read_timeouts, (std::vector<double>{10000, 500}));
}

TEST_F(RunnerTest, StageRunnersSelectByStage) {
  // Only operations whose stage equals the requested one run: 'a' is stage 1 and 'c' has none, so
  // stage 2 writes "bd" per runner and stage 7 writes nothing.
  const OpList ops = {op("WRITE", 'a', 0, 1), op("WRITE", 'b', 0, 2),
                      op("WRITE", 'c', 0, std::nullopt), op("WRITE", 'd', 0, 2)};
  EXPECT_TRUE(execute_stage_tq40(&port, 2, ops, env));
  EXPECT_TRUE(execute_stage_vx118c(&port, 2, ops, env));
  EXPECT_TRUE(execute_stage_tq40(&port, 7, ops, env));
  EXPECT_EQ(port.written, "bdbd");
}

// The j command as the VX118C template holds it, followed by its stored readback
// steps and the R command.
OpList readback_fixture() {
  // By index: 0 PURGE, 1 WRITE j, 2 SET_TIMEOUTS, 3 READ of the echo after 653 ms, 4 to 6 stored
  // reads ending in 127 (DEL), 7 SET_TIMEOUTS, 8 READ of 'Z', 9 PURGE, 10 WRITE R.
  OpList ops = {op("PURGE"), op("WRITE", 'j'), op("SET_TIMEOUTS"), op("READ", 'j', 653)};
  // Only a WRITE flagged as the j command arms the readback; the data-byte test shows an unflagged
  // 106 does not.
  ops[1].j_command = true;
  for (char c : std::string("AB")) ops.push_back(op("READ", c));
  ops.push_back(op("READ", 127));
  ops.push_back(op("SET_TIMEOUTS"));
  ops.push_back(op("READ", 'Z'));
  ops.push_back(op("PURGE"));  // skip target
  ops.push_back(op("WRITE", 'R'));
  renumber(ops);
  return ops;
}

TEST_F(RunnerTest, ReadbackTakesTheReplyAndResumesAtTheSkipTarget) {
  // The reply is the echo 'j', 16 bytes ending in DEL (127), then 'Z'.
  port.on_write('j', "jsome flash data\x7FZ");
  EXPECT_TRUE(execute_stage_vx118c(&port, 2, readback_fixture(), env));
  // The stored reads at 4 to 8 are passed over and the run resumes at the PURGE at index 9, so 'R'
  // follows.
  EXPECT_EQ(port.written, "jR");
  // Stored reads were passed over: the reads are the echo, 16 reply bytes and 'Z'.
  size_t reads = 0;
  for (const auto& e : port.events) reads += e.rfind("R ", 0) == 0;
  EXPECT_EQ(reads, 1u + 16u + 1u);
}

TEST_F(RunnerTest, ReadbackIsNotArmedWithoutTheEchoOrByADataByte) {
  // Echo of another byte: the stored reads run one by one.
  port.on_write('j', "x");
  EXPECT_TRUE(execute_stage_vx118c(&port, 2, readback_fixture(), env));
  EXPECT_EQ(port.written, "jR");
  size_t reads = 0;
  for (const auto& e : port.events) reads += e.rfind("R ", 0) == 0;
  // The echo read and the stored reads of 'A', 'B', DEL and 'Z'.
  EXPECT_EQ(reads, 5u);

  // A data byte 106 is not the j command: its echo does not start the reader.
  FakePort p2(&clock);
  // The port echoes each written byte, so the 'j' data byte is echoed just as the command would
  // be.
  p2.echo = true;
  OpList data = generate_data_ops(U"jZ", 0, 2, false, 500);
  data.push_back(op("WRITE", 'R'));
  EXPECT_TRUE(execute_stage_vx118c(&p2, 2, data, env));
  EXPECT_EQ(p2.written, "jZR");
  EXPECT_TRUE(console.lines().empty());
}

TEST_F(RunnerTest, ReadbackFailures) {
  struct Case {
    std::string reply;
    std::vector<std::string> lines;
  };
  // No DEL at all times out with a console line; DEL followed by a byte other than 'Z', or by
  // nothing, fails without one.
  const std::vector<Case> cases = {
      {"jABC", {"  Timeout waiting for DEL"}},  // never a DEL
      {"jAB\x7FQ", {}},                         // DEL then not Z
      {"jAB\x7F", {}},                          // DEL then nothing
  };
  for (const auto& c : cases) {
    ManualClock clk;
    CaptureConsole out;
    Env e{clk, out};
    FakePort p(&clk);
    p.on_write('j', c.reply);
    const TimePoint start = clk.now();
    EXPECT_FALSE(execute_stage_vx118c(&p, 2, readback_fixture(), e));
    EXPECT_EQ(out.lines(), c.lines);
    // The failure stops the stage before the WRITE of 'R'.
    EXPECT_EQ(p.written, "j");
    if (!c.lines.empty()) {
      // The limit is tested after each read that did not yield DEL.
      const double waited = Millis(clk.now() - start).count();
      // The 653 ms delay of the echo READ comes first, so the wait must pass 2000 ms beyond it but
      // overshoot by under 600 ms.
      EXPECT_GT(waited, 2000 + 653);
      EXPECT_LT(waited, 2000 + 653 + 600);
    }
  }
}

TEST_F(RunnerTest, ReadbackWithoutSkipTargetEndsTheStage) {
  OpList ops = readback_fixture();
  // Index 9 is the PURGE that would be the skip target.
  ops.erase(ops.begin() + 9);  // no PURGE behind the READ of 'Z'
  port.on_write('j', "j\x7FZ");
  EXPECT_TRUE(execute_stage_vx118c(&port, 2, ops, env));
  // Success with only 'j' written: the stage ends after the reply and 'R' is never sent.
  EXPECT_EQ(port.written, "j");
}

TEST(SkipRule, FindsThePurgeBehindAReadOfZ) {
  const Operation purge = op("PURGE"), z = op("READ", 90), read = op("READ", 1),
                  w = op("WRITE", 90);
  // A PURGE counts only when the operation just before it is a READ of 90 ('Z'); the WRITE of 90
  // at index 4 does not.
  const std::vector<const Operation*> ops = {&purge, &read, &z, &purge, &w, &z, &purge};
  // From 0 the READ of 'Z' at 2 makes the PURGE at 3 the target, from 4 it is 6, and from 7, the
  // list's size, 7 comes back.
  EXPECT_EQ(skip_to_after_j_response(ops, 0), 3u);
  EXPECT_EQ(skip_to_after_j_response(ops, 4), 6u);
  EXPECT_EQ(skip_to_after_j_response(ops, 7), 7u);
  const std::vector<const Operation*> first = {&purge, &purge};
  EXPECT_EQ(skip_to_after_j_response(first, 0), 2u);  // index 0 never counts
}

}  // namespace
}  // namespace pemf
