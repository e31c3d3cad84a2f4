// The playback controller: waits, stops, pauses and resumes, driven through the
// HTTP interface with the clock seam standing in for real minutes.
#include <gtest/gtest.h>

#include <atomic>

#include "server/test_fixture.h"

namespace pemf::server {
namespace {

using devsim::Family;

// Calls `action` when the worker is about to wait out second `second` (from 0) of
// row `row` (from 1), counting the waits of rows of `minutes` minutes.
void act_during_wait(BridgeFixture& f, int minutes, int row, int second,
                     std::function<void()> action) {
  // Held by a shared pointer so every copy of the hook counts into one place, and atomic because
  // the worker thread calls the hook.
  auto count = std::make_shared<std::atomic<int>>(0);
  // Each wait is one second, so second 30 of row 2 with one-minute rows is wait 60 + 30 + 1 = 91.
  const int target = (row - 1) * minutes * 60 + second + 1;
  f.clock.set_on_wait([count, target, action](TimePoint) {
    if (++*count == target) action();
  });
}

TEST(Playback, PauseDuringAWaitThenResume) {
  BridgeFixture f(Family::kVx118c);
  ASSERT_EQ(f.post("/api/send-to-device", rows_of_minutes(3, 1)).status, 200);
  nlohmann::ordered_json pause_answer;
  // Pauses 30 seconds into the second row; the answer is kept and checked after the run ends.
  act_during_wait(f, 1, 2, 30, [&] { pause_answer = f.post("/api/device/pause").body; });
  ASSERT_EQ(f.post("/api/device/start").status, 200);
  ASSERT_TRUE(f.wait_idle());
  EXPECT_EQ(pause_answer.dump(),
            R"({"success":true,"message":"Pause requested","paused_at_row":2})");
  EXPECT_TRUE(f.console.has_line("Stop requested during wait at row 2, 30s elapsed"));
  EXPECT_TRUE(f.console.has_line("=== PLAYBACK PAUSED AT ROW 2 ==="));
  EXPECT_FALSE(f.console.has_line("=== PLAYBACK COMPLETE ==="));
  auto status = f.status();
  EXPECT_EQ(status["paused"], true);
  EXPECT_EQ(status["paused_at_row"], 2);
  EXPECT_EQ(status["is_loaded"], false);
  EXPECT_EQ(status["connected"], false);
  EXPECT_EQ(status["elapsed_minutes"], 1);  // 90 s
  EXPECT_FALSE(f.device().in_playback());   // the stop sequence was sent

  // The hook is cleared so the resumed run plays through without pausing again.
  f.clock.set_on_wait(nullptr);
  EXPECT_EQ(f.post("/api/device/resume").raw,
            R"({"success":true,"message":"Resuming from row 2"})");
  ASSERT_TRUE(f.wait_idle());
  const auto lines = f.lines_from("Resuming from row 2");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "\n=== RESUMING PLAYBACK (VX118C) ===");
  EXPECT_EQ(lines[3], "Starting T command loop from row 2...");
  EXPECT_EQ(lines.back(), "=== PLAYBACK COMPLETE ===");
  status = f.status();
  EXPECT_EQ(status["paused"], false);
  EXPECT_EQ(status["current_row"], 3);
  EXPECT_EQ(status["progress_percent"].dump(), "116.7");  // 210 s of 180: row 2 played again
  // Rows played: 1, 2 (interrupted), then 2 and 3 again.
  EXPECT_EQ(f.device().played().size(), 4u);
}

TEST(Playback, StopDuringAWaitEndsLikeACompleteRun) {
  BridgeFixture f(Family::kTq40);
  ASSERT_EQ(f.post("/api/send-to-device", rows_of_minutes(3, 1)).status, 200);
  // A stop at the same point as the pause test sends H and ends with the completion line instead
  // of a paused state.
  act_during_wait(f, 1, 2, 30, [&] { f.post("/api/device/stop"); });
  ASSERT_EQ(f.post("/api/device/start").status, 200);
  ASSERT_TRUE(f.wait_idle());
  EXPECT_EQ(f.lines_from("Stop requested during wait at row 2, 30s elapsed"),
            (std::vector<std::string>{"Stop requested during wait at row 2, 30s elapsed",
                                      "Sending H command (stop)...", "=== PLAYBACK COMPLETE ==="}));
  const auto status = f.status();
  EXPECT_EQ(status["is_running"], false);
  EXPECT_EQ(status["paused"], false);
  // A stop leaves nothing to resume.
  EXPECT_EQ(f.post("/api/device/resume").body["error"], "Not paused");
}

TEST(Playback, MinutesRemainingLinesAndElapsedCount) {
  BridgeFixture f(Family::kTq40);
  ASSERT_EQ(f.post("/api/send-to-device", rows_of_minutes(1, 3)).status, 200);
  ASSERT_EQ(f.post("/api/device/start").status, 200);
  ASSERT_TRUE(f.wait_idle());
  // A three-minute row prints the minutes left after each full minute, down to 1.
  EXPECT_EQ(f.lines_from("  Waiting 3 minutes (180 seconds)..."),
            (std::vector<std::string>{"  Waiting 3 minutes (180 seconds)...",
                                      "    2 minutes remaining...", "    1 minutes remaining...",
                                      "  Row 1 complete", "Sending H command (stop)...",
                                      "=== PLAYBACK COMPLETE ==="}));
  const auto status = f.status();
  EXPECT_EQ(status["elapsed_minutes"], 3);
  EXPECT_EQ(status["progress_percent"].dump(), "100.0");
}

TEST(Playback, UnpluggedDuringPlaybackEndsTheRunCleanly) {
  BridgeFixture f(Family::kVx118c);
  ASSERT_EQ(f.post("/api/send-to-device", rows_of_minutes(3, 1)).status, 200);
  // Unplugging ten seconds into row 1 lets that wait finish, so the failure shows when the T
  // command for row 2 is sent.
  act_during_wait(f, 1, 1, 10, [&] { f.device().unplug(); });
  ASSERT_EQ(f.post("/api/device/start").status, 200);
  ASSERT_TRUE(f.wait_idle());
  bool error_line = false;
  for (const auto& l : f.console.lines())
    error_line |= l.rfind("Playback error: T command failed for row 2", 0) == 0;
  EXPECT_TRUE(error_line);
  const auto status = f.status();
  EXPECT_EQ(status["is_running"], false);
  EXPECT_EQ(status["connected"], false);
}

}  // namespace
}  // namespace pemf::server
