// Bad input, faults of the device and load, end to end: each case is bounded in time
// and leaves the bridge serving.
#include <gtest/gtest.h>

#include <future>

#include "family_tq40/protocol.h"
#include "family_tq40/swap.h"
#include "link/identify.h"
#include "server/store.h"
#include "server/test_fixture.h"
#include "server/web_treatment.h"

namespace pemf::server {
namespace {

using devsim::Family;
using Json = nlohmann::ordered_json;

TEST(BadInput, RefusedQuicklyAndTheBridgeKeepsServing) {
  BridgeFixture f(Family::kVx118c);
  // 100000 brackets open and 100000 close; the test expects a 400 that names the 64-level limit,
  // not a crash from deep recursion.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Reply too_deep = f.post("/api/send-to-device", deep);
  EXPECT_EQ(too_deep.status, 400);
  EXPECT_EQ(too_deep.body["error"], "JSON nested too deeply (more than 64 levels)");

  // 10 << 20 is 10 MiB of spaces, which must be refused as too large with this exact raw body.
  const Reply too_large = f.post("/api/send-to-device", std::string(10 << 20, ' '));
  EXPECT_EQ(too_large.status, 413);
  EXPECT_EQ(too_large.raw, R"({"success":false,"error":"Request body too large"})");

  // NaN and Infinity are not JSON, the name holds the invalid UTF-8 pair 0xC3 0x28, and the last
  // document is cut short. Each one must fail as a 500 with success false.
  for (const std::string bad : {R"({"lines": [{"ch1": NaN}]})", R"({"lines": [{"ch1": Infinity}]})",
                                "{\"name\": \"\xC3\x28\"}", R"({"name": "x",)"}) {
    const Reply r = f.post("/api/send-to-device", bad);
    EXPECT_EQ(r.status, 500) << bad;
    EXPECT_EQ(r.body["success"], false) << bad;
  }
  EXPECT_EQ(f.device().bytes_received(), 0u);  // none of them reached the device
  EXPECT_EQ(f.request("GET", "/api/device/status").status, 200);
}

TEST(BadInput, HugeNumbersAndManyRowsConvert) {
  // Refused with a message, never wrapped around.
  const Json huge =
      Json::parse(R"({"lines": [{"ch1": 1e308, "duration": 1}], "settings": {"repeats": 1e300}})");
  // The 1e308 channel value passes conversion and is refused only when the swap bytes are built.
  // The duration of 1e300 and the repeats of 2^64-1 are already refused by conversion.
  const Tq40Input in = convert_web_format_tq40(huge);
  EXPECT_THROW(tq40::swap_treatment(tq40::TQ40_PROTOCOL, in.name, in.repeats, in.rows),
               std::invalid_argument);
  EXPECT_THROW(convert_web_format_tq40(Json::parse(R"({"lines": [{"duration": 1e300}]})")),
               std::invalid_argument);
  EXPECT_THROW(
      convert_web_format_vx118c(Json::parse(R"({"settings": {"repeats": 18446744073709551615}})")),
      std::invalid_argument);
  Json many = Json::parse(R"({"name": "Many", "lines": []})");
  // 5000 rows with ch1 cycling through 0 to 599 and one minute each.
  for (int k = 0; k < 5000; ++k) many["lines"].push_back(Json{{"ch1", k % 600}, {"duration", 1}});
  const Tq40Input rows = convert_web_format_tq40(many);
  // The output size is expected to grow by 144 per row: 973 + 144 * 5000 = 720973 bytes.
  EXPECT_EQ(tq40::swap_treatment(tq40::TQ40_PROTOCOL, rows.name, rows.repeats, rows.rows).size(),
            973u + 144 * 5000);
}

TEST(Faults, UnpluggedInTheMiddleOfAStore) {
  BridgeFixture f(Family::kVx118c);
  ASSERT_EQ(f.post("/api/send-to-device", kTwoZeroMinuteRows).status, 200);
  devsim::Faults unplug;
  // The fault is set relative to the bytes already received, so the unplug lands 150 bytes into
  // this second store.
  unplug.unplug_after = f.device().bytes_received() + 150;  // well inside stage 2
  f.device().set_faults(unplug);
  const Reply failed = f.post("/api/send-to-device", rows_of_minutes(2, 1));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.raw, R"({"success":false,"error":"Stage 2 failed"})");
  bool runner_line = false;
  // rfind with position 0 matches only at the start, so this tests whether any console line begins
  // with "Error at op ".
  for (const auto& l : f.console.lines()) runner_line |= l.rfind("Error at op ", 0) == 0;
  EXPECT_TRUE(runner_line);
  // The earlier treatment is still held and may be started; its port went with the
  // unplugged line, so the run ends with a clear error instead of hanging.
  Json status = f.status();
  EXPECT_EQ(status["treatment_name"], "Injury recovery");
  EXPECT_EQ(status["is_loaded"], true);
  EXPECT_EQ(f.post("/api/device/start").status, 200);
  ASSERT_TRUE(f.wait_idle());
  EXPECT_TRUE(f.console.has_line("Playback error: Failed to enter playback mode"));
  // Plugged in again, the next store works.
  f.device().replug();
  const Reply again = f.post("/api/send-to-device", rows_of_minutes(2, 1));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(f.device().stored().rows.size(), 2u);
}

TEST(Faults, ReadbackWithoutDel) {
  devsim::Faults no_del;
  no_del.no_del_after_j = true;
  // With this fault the device never sends DEL after J, so the first store must fail.
  BridgeFixture f(Family::kVx118c, no_del);
  const Reply r = f.post("/api/send-to-device", kTwoZeroMinuteRows);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.raw, R"({"success":false,"error":"Stage 2 failed"})");
  // lines_from returns the console lines starting at the timeout message; the line right after it
  // must be the stage error.
  const auto lines = f.lines_from("  Timeout waiting for DEL");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Error: Stage 2 failed");
  // Nothing was stored before this failed store, so unlike the unplug case there is no earlier
  // treatment to keep.
  EXPECT_EQ(f.status()["is_loaded"], false);
}

TEST(Faults, GarbageAnswersFailIdentification) {
  devsim::Faults garbage;
  garbage.garbage = true;
  BridgeFixture f(Family::kTq40, garbage);
  const Reply r = f.post("/api/send-to-device", kTwoZeroMinuteRows);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body["error"], "Failed to detect device type");
}

TEST(Faults, LateEchoesStillIdentify) {
  devsim::Options opt;
  opt.family = Family::kVx118c;
  // Every echo comes 400 ms late, and detection on the raw port must still name the family.
  opt.faults.echo_delay_ms = 400;
  devsim::SimulatedDevice device(opt);
  FastClock clock;
  CaptureConsole console;
  Env env{clock, console};
  PortPtr port = open_port_raw(device.path());
  const auto id = detect_device(port.get(), env);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->device_type, "VX118C");
}

// Many clients poll status during a store and during a playback; every request is
// answered. The slowest answer is printed (a figure, not a check).
TEST(Load, StatusUnderManyClients) {
  BridgeFixture f(Family::kTq40);
  const auto poll_all = [&](const char* phase) {
    std::vector<std::future<std::pair<int, double>>> clients;
    for (int k = 0; k < 200; ++k) {
      // Each client times its own request on the steady clock and returns the status with the
      // elapsed milliseconds.
      clients.push_back(std::async(std::launch::async, [&] {
        const auto t0 = std::chrono::steady_clock::now();
        const int status = f.request("GET", "/api/device/status").status;
        return std::make_pair(
            status, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count());
      }));
    }
    int answered = 0;
    double slowest = 0;
    for (auto& c : clients) {
      const auto [status, ms] = c.get();
      answered += status == 200;
      slowest = std::max(slowest, ms);
    }
    EXPECT_EQ(answered, 200) << phase;
    std::printf("[ figure ] 200 status clients %s: slowest answer %.1f ms\n", phase, slowest);
  };
  auto store = std::async(std::launch::async,
                          [&] { return f.post("/api/send-to-device", rows_of_minutes(3, 1)); });
  // Polling starts only once the store is under way, so the 200 requests really overlap it.
  while (!f.bridge.with_state([](DeviceState& s) { return s.store_in_progress; }))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  poll_all("during a store");
  ASSERT_EQ(store.get().status, 200);
  // A playback held in its first row's wait while the clients poll.
  std::promise<void> polled;
  auto done = polled.get_future().share();
  int waits = 0;
  // The first clock wait of the playback blocks until `polled` is set. The shared future is
  // captured by value, so each copy of the hook can wait on it.
  f.clock.set_on_wait([&, done](TimePoint) {
    if (++waits == 1) done.wait();
  });
  ASSERT_EQ(f.post("/api/device/start").status, 200);
  // current_row reaching 1 means the worker is inside that first blocked wait.
  while (f.bridge.with_state([](DeviceState& s) { return s.current_row; }) != 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  poll_all("during a playback");
  // Releasing the wait lets the playback finish; without it wait_idle could not succeed.
  polled.set_value();
  ASSERT_TRUE(f.wait_idle());
}

TEST(Load, HundredConcurrentStarts) {
  BridgeFixture f(Family::kVx118c);
  ASSERT_EQ(f.post("/api/send-to-device", rows_of_minutes(1, 0)).status, 200);
  std::vector<std::future<int>> replies;
  for (int k = 0; k < 100; ++k)
    replies.push_back(
        std::async(std::launch::async, [&] { return f.post("/api/device/start").status; }));
  int started = 0;
  for (auto& r : replies) started += r.get() == 200;
  // Of 100 concurrent starts, exactly one may win; all the others must be refused.
  EXPECT_EQ(started, 1);
  ASSERT_TRUE(f.wait_idle());
}

TEST(Load, StartAndResumeRaceForOneWorker) {
  BridgeFixture f(Family::kTq40);
  ASSERT_EQ(f.post("/api/send-to-device", rows_of_minutes(2, 1)).status, 200);
  int waits = 0;
  f.clock.set_on_wait([&](TimePoint) {
    // The pause is posted from inside the clock hook, so it arrives on the running worker's tenth
    // wait.
    if (++waits == 10) f.post("/api/device/pause");
  });
  ASSERT_EQ(f.post("/api/device/start").status, 200);
  ASSERT_TRUE(f.wait_idle());
  f.clock.set_on_wait(nullptr);
  // Paused with a treatment stored again: both a start and a resume are possible.
  ASSERT_EQ(f.post("/api/send-to-device", rows_of_minutes(2, 0)).status, 200);
  for (int round = 0; round < 3; ++round) {
    auto start = std::async(std::launch::async, [&] { return f.post("/api/device/start").status; });
    auto resume =
        std::async(std::launch::async, [&] { return f.post("/api/device/resume").status; });
    const int a = start.get(), b = resume.get();
    // A start and a resume racing may at most produce one accepted run per round.
    EXPECT_LE((a == 200) + (b == 200), 1) << a << " " << b;
    ASSERT_TRUE(f.wait_idle());
  }
  EXPECT_EQ(f.device().h_commands() % 2, 0);  // every run left playback mode
}

TEST(Load, PauseStopPauseInQuickSuccession) {
  BridgeFixture f(Family::kVx118c);
  ASSERT_EQ(f.post("/api/send-to-device", rows_of_minutes(3, 1)).status, 200);
  int waits = 0;
  f.clock.set_on_wait([&](TimePoint) {
    // On the seventieth wait, pause, stop and pause arrive back to back from within the worker's
    // wait.
    if (++waits == 70) {
      f.post("/api/device/pause");
      f.post("/api/device/stop");
      f.post("/api/device/pause");
    }
  });
  ASSERT_EQ(f.post("/api/device/start").status, 200);
  ASSERT_TRUE(f.wait_idle());
  const Json status = f.status();
  // The expectations fix the outcome: the state ends paused at row 2 and the device is out of
  // playback mode.
  EXPECT_EQ(status["paused"], true);
  EXPECT_EQ(status["paused_at_row"], 2);
  EXPECT_TRUE(f.console.has_line("=== PLAYBACK PAUSED AT ROW 2 ==="));
  EXPECT_FALSE(f.device().in_playback());
}

}  // namespace
}  // namespace pemf::server
