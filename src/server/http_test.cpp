// The HTTP interface end to end: requests over loopback, a bridge, and simulated
// devices on pseudo-terminals.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "server/test_fixture.h"

namespace pemf::server {
namespace {

using Json = nlohmann::ordered_json;
using devsim::Family;

// Parameterised over both device families; each case builds a BridgeFixture with a simulated
// device of that family.
class StoreAndPlay : public ::testing::TestWithParam<Family> {};

// One store, then one full playback. With rows of zero minutes every wait ends at once, so the run
// completes without waiting on the clock.
TEST_P(StoreAndPlay, StoresThenPlaysZeroMinuteRows) {
  const bool vx = GetParam() == Family::kVx118c;
  BridgeFixture f(GetParam());
  // The message quotes the treatment name with escaped quotes; with both rows at zero minutes,
  // total_minutes is 0.
  const Reply stored = f.post("/api/send-to-device", kTwoZeroMinuteRows);
  const std::string type = vx ? "VX118C" : "TQ40";
  const std::string serial = vx ? "VX118077" : "TQ400042";
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.raw, R"({"success":true,"message":"Treatment \"Injury recovery\" stored on )" +
                            type + R"(","device_type":")" + type + R"(","serial_number":")" +
                            serial + R"(","total_minutes":0})");
  // The request is echoed pretty-printed and cut to 500 characters, with "..." appended even when
  // it is shorter.
  std::vector<std::string> expected = {
      "\n=== SEND TO DEVICE ===",
      "Received: " + Json::parse(kTwoZeroMinuteRows).dump(2).substr(0, 500) + "...",
      "Opening " + f.device().path() + "...",
      "Detecting device type...",
      "Running Stage 1 init sequence...",
      "Reading device response...",
      "Detected: " + type + " (Serial: " + serial + ")",
      "Treatment: Injury recovery",
      "Rows: 2"};
  // Only the VX118C logs polarity and current. The micro sign is written as its UTF-8 bytes, and
  // the literal is split so the escape before it does not swallow the hex digit A.
  if (vx)
    expected.push_back(
        "Polarity: P, Current: 150\xC2\xB5"
        "A");
  for (const char* l :
       {"Executing Stage 1 remainder...", "Executing Stage 2...", "Storage complete!"})
    expected.push_back(l);
  // lines_from starts at the banner, so earlier console lines do not matter; the whole list must
  // match in order.
  EXPECT_EQ(f.lines_from("\n=== SEND TO DEVICE ==="), expected);

  // Checks what the simulated device holds after storage: two rows, one frequency of the first
  // row, and the repeats field as text.
  const devsim::Stored held = f.device().stored();
  ASSERT_EQ(held.rows.size(), 2u);
  EXPECT_EQ(held.rows[0].frequencies[1], 94);
  EXPECT_EQ(held.repeats_field, "0002");
  if (vx) {
    // Only the VX118C row is checked for a fractional value.
    EXPECT_EQ(held.rows[1].frequencies[7], 9.5);
  }

  Json status = f.status();
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["is_loaded"], true);
  EXPECT_EQ(status["total_rows"], 2);
  EXPECT_EQ(status["treatment_name"], "Injury recovery");
  // The TQ40 has no polarity or current and reports "N/A" for both.
  EXPECT_EQ(status["polarity"], vx ? Json("P") : Json("N/A"));
  EXPECT_EQ(status["current"], vx ? Json(150) : Json("N/A"));

  EXPECT_EQ(f.post("/api/device/start").raw, R"({"success":true,"message":"Playback started"})");
  // ASSERT stops the test if the playback worker does not finish, since everything after this
  // reads its final state.
  ASSERT_TRUE(f.wait_idle());
  // The first line differs by family, as in run_playback_thread; the VX118C line carries its
  // polarity and current.
  const std::string first = vx ? "Sending start sequence (H + P, polarity=P, current=150\xC2\xB5"
                                 "A)..."
                               : "Sending H command (enter playback)...";
  EXPECT_EQ(f.lines_from("\n=== STARTING PLAYBACK (" + type + ") ==="),
            (std::vector<std::string>{
                "\n=== STARTING PLAYBACK (" + type + ") ===", first,
                "Starting T command loop from row 1...", "Row 1/2: duration=0min",
                "  Waiting 0 minutes (0 seconds)...", "  Row 1 complete", "Row 2/2: duration=0min",
                "  Waiting 0 minutes (0 seconds)...", "  Row 2 complete",
                "Sending H command (stop)...", "=== PLAYBACK COMPLETE ==="}));
  // Both rows reached the device, and it left playback after the stop H command.
  EXPECT_EQ(f.device().played().size(), 2u);
  EXPECT_FALSE(f.device().in_playback());
  status = f.status();
  // A finished run clears is_running, is_loaded and connected in the worker's final reset, while
  // current_row keeps the last row played; a new start therefore needs a new store.
  EXPECT_EQ(status["is_running"], false);
  EXPECT_EQ(status["is_loaded"], false);
  EXPECT_EQ(status["connected"], false);
  EXPECT_EQ(status["current_row"], 2);
  EXPECT_EQ(f.post("/api/device/start").body["error"], "No treatment loaded");
}

// Names the instances TQ40 and VX118C instead of by index.
INSTANTIATE_TEST_SUITE_P(Families, StoreAndPlay, ::testing::Values(Family::kTq40, Family::kVx118c),
                         [](const auto& info) {
                           return info.param == Family::kTq40 ? "TQ40" : "VX118C";
                         });

// Each control request on a fresh bridge is refused with 400 and the exact JSON error, and none of
// them sends a byte to the device.
TEST(Http, RefusalsOfAFreshBridge) {
  BridgeFixture f(Family::kVx118c);
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"/api/device/start", 400, "No treatment loaded"},
      {"/api/device/stop", 400, "Not running"},
      {"/api/device/pause", 400, "Not running"},
      {"/api/device/resume", 400, "Not paused"}};
  for (const auto& [path, status, error] : cases) {
    const Reply r = f.post(path);
    EXPECT_EQ(r.status, status) << path;
    EXPECT_EQ(r.raw, R"({"success":false,"error":")" + error + R"("})") << path;
  }
  // A preflight without Origin is still answered 200 with an empty body.
  const Reply options = f.request("OPTIONS", "/api/device/start");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.raw, "");
  // Wrong method in both directions: start accepts only POST, and status only GET.
  EXPECT_EQ(f.request("GET", "/api/device/start").status, 405);
  EXPECT_EQ(f.request("POST", "/api/device/status").status, 405);
  const Reply missing = f.request("GET", "/nowhere");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body["success"], false);
  EXPECT_EQ(f.request("GET", "/api/device/ports").body.contains("ports"), true);
  EXPECT_EQ(f.device().bytes_received(), 0u);
}

// Requests from a foreign origin or Host are refused with 403 before they reach the bridge;
// allowed origins are echoed back.
TEST(Http, CrossOriginAndHostChecks) {
  BridgeFixture f(Family::kVx118c);
  // A page from another origin is refused before anything changes.
  const Reply evil = f.request("POST", "/api/send-to-device", kTwoZeroMinuteRows,
                               {{"Origin", "https://evil.example"}});
  EXPECT_EQ(evil.status, 403);
  EXPECT_EQ(evil.raw, R"({"success":false,"error":"Origin not allowed: https://evil.example"})");
  EXPECT_EQ(f.device().bytes_received(), 0u);
  // DNS rebinding: a foreign Host name.
  const Reply rebound =
      f.request("GET", "/api/device/status", "", {{"Host", "rebind.evil.example:8000"}});
  EXPECT_EQ(rebound.status, 403);
  // The web application's origin, and a preflight from a public page.
  const Reply ok =
      f.request("GET", "/api/device/status", "", {{"Origin", "https://app.example.org"}});
  // https origins pass only as the configured web host or an allow_origins entry, so the fixture
  // must configure this one.
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(httplib::detail::get_header_value(ok.headers, "Access-Control-Allow-Origin", 0, ""),
            std::string("https://app.example.org"));
  EXPECT_EQ(httplib::detail::get_header_value(ok.headers, "Vary", 0, ""), std::string("Origin"));
  // A preflight from a loopback page on any port is allowed, and the private-network header comes
  // back because the request sent "true".
  const Reply pre = f.request("OPTIONS", "/api/send-to-device", "",
                              {{"Origin", "http://localhost:5173"},
                               {"Access-Control-Request-Method", "POST"},
                               {"Access-Control-Request-Headers", "content-type"},
                               {"Access-Control-Request-Private-Network", "true"}});
  EXPECT_EQ(pre.status, 200);
  const auto header = [&](const char* name) {
    return std::string(httplib::detail::get_header_value(pre.headers, name, 0, ""));
  };
  EXPECT_EQ(header("Access-Control-Allow-Origin"), "http://localhost:5173");
  EXPECT_EQ(header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(header("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(header("Access-Control-Allow-Private-Network"), "true");
}

// A body that is not JSON fails in the handler before any port is opened, giving a 500 with the
// parser's message.
TEST(Http, BodyThatIsNotJsonOpensNoPort) {
  BridgeFixture f(Family::kVx118c);
  const Reply r = f.post("/api/send-to-device", "{not json");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body["success"], false);
  EXPECT_NE(r.body["error"].get<std::string>().find("parse error"), std::string::npos);
  EXPECT_EQ(f.device().bytes_received(), 0u);
  // There is exactly one console line, starting "Error: ", so not even the send banner was
  // printed.
  EXPECT_EQ(f.console.lines().size(), 1u);  // the error line only
  EXPECT_EQ(f.console.lines()[0].rfind("Error: ", 0), 0u);
}

// A second store that fails to convert leaves the first treatment loaded, connected and playable.
TEST(Http, FailedConversionKeepsTheEarlierTreatment) {
  BridgeFixture f(Family::kTq40);
  ASSERT_EQ(f.post("/api/send-to-device", kTwoZeroMinuteRows).status, 200);
  // Duration "2.5" is refused because durations must be whole numbers.
  const Reply r =
      f.post("/api/send-to-device", R"({"name": "Other", "lines": [{"duration": "2.5"}]})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.raw,
            R"({"success":false,"error":"Line 1: duration is not a whole number: \"2.5\""})");
  EXPECT_TRUE(f.console.has_line("Error: Line 1: duration is not a whole number: \"2.5\""));
  const Json status = f.status();
  EXPECT_EQ(status["treatment_name"], "Injury recovery");
  EXPECT_EQ(status["is_loaded"], true);
  EXPECT_EQ(status["connected"], true);
  // The earlier treatment still plays.
  EXPECT_EQ(f.post("/api/device/start").status, 200);
  ASSERT_TRUE(f.wait_idle());
  EXPECT_TRUE(f.console.has_line("=== PLAYBACK COMPLETE ==="));
}

// With Faults.silent the simulated device never answers, so identification fails with 500 and no
// device type or treatment is recorded.
TEST(Http, SilentDeviceFailsIdentification) {
  devsim::Faults silent;
  silent.silent = true;
  BridgeFixture f(Family::kVx118c, silent);
  const Reply r = f.post("/api/send-to-device", kTwoZeroMinuteRows);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.raw, R"({"success":false,"error":"Failed to detect device type"})");
  EXPECT_TRUE(f.console.has_line("Error: Failed to detect device type"));
  const Json status = f.status();
  EXPECT_EQ(status["device_type"], nullptr);
  EXPECT_EQ(status["is_loaded"], false);
}

// The JSON escape arrives as é, whose UTF-8 bytes the error quotes. The store is refused before
// any name data reaches the device, which still holds an empty name.
TEST(Http, NameThatCannotBeSentIsRefusedBeforeStorage) {
  BridgeFixture f(Family::kTq40);
  const Reply r = f.post("/api/send-to-device", R"({"name": "Caf\u00e9", "lines": []})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body["error"], "Name character '\xC3\xA9' cannot be sent to a TQ40");
  EXPECT_EQ(f.device().stored().name_field, "");  // no I data reached the device
}

// While one store runs, a second is refused with 409 and status requests are still answered; this
// depends on the growing pool.
TEST(Http, StoreWhileBusyIsRefusedAndStatusAnswers) {
  BridgeFixture f(Family::kVx118c);
  // The first store runs on its own thread, so the test can act while it holds the device.
  auto first = std::async(std::launch::async,
                          [&] { return f.post("/api/send-to-device", kTwoZeroMinuteRows); });
  // Wait until the store owns the device.
  while (!f.bridge.with_state([](DeviceState& s) { return s.store_in_progress; }))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const Reply busy = f.post("/api/send-to-device", kTwoZeroMinuteRows);
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.raw, R"({"success":false,"error":"Device busy: a store is in progress"})");
  // Status requests are answered while the store is still running.
  int answered_during_store = 0;
  // A status answer counts only if the store is still running after it came back, which shows it
  // did not wait for the store.
  for (int k = 0; k < 20; ++k) {
    if (f.request("GET", "/api/device/status").status == 200 &&
        f.bridge.with_state([](DeviceState& s) { return s.store_in_progress; }))
      ++answered_during_store;
  }
  EXPECT_GT(answered_during_store, 0);
  EXPECT_EQ(first.get().status, 200);
}

// Fifty concurrent starts on one loaded treatment. start_device checks and sets is_running under
// one lock, so one start wins and 49 get 400.
TEST(Http, ExactlyOneOfManyConcurrentStartsWins) {
  BridgeFixture f(Family::kTq40);
  ASSERT_EQ(f.post("/api/send-to-device", rows_of_minutes(1, 0)).status, 200);
  std::vector<std::future<Reply>> replies;
  for (int k = 0; k < 50; ++k)
    replies.push_back(std::async(std::launch::async, [&] { return f.post("/api/device/start"); }));
  int started = 0, refused = 0;
  for (auto& r : replies) {
    const Reply reply = r.get();
    started += reply.status == 200;
    refused += reply.status == 400;
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(refused, 49);
  ASSERT_TRUE(f.wait_idle());
  EXPECT_EQ(f.device().h_commands(), 2);  // one run: enter and leave playback once
}

}  // namespace
}  // namespace pemf::server
