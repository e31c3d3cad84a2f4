/*
 * Checks the status answer of a bridge built on a manual clock and a capturing console, the
 * rounding of its progress figure, and the origin and host checks of the HTTP interface. State is
 * set directly through with_state, with no device exchange.
 */
#include "server/state.h"

#include <gtest/gtest.h>

#include "link/fake_clock.h"
#include "server/http.h"

namespace pemf::server {
namespace {

TEST(Status, FreshBridge) {
  ManualClock clock;
  CaptureConsole console;
  Bridge bridge(BridgeEnv{clock, console});
  // The whole dump is compared, so key order counts as well as values. A fresh bridge reports null
  // identity, zero figures and "N/A" for polarity and current while no treatment record is held.
  EXPECT_EQ(bridge.status().dump(),
            R"({"connected":false,"device_type":null,"serial_number":null,"is_loaded":false,)"
            R"("is_running":false,"paused":false,"paused_at_row":0,"treatment_name":null,)"
            R"("current_row":0,"total_rows":0,"elapsed_minutes":0,"total_minutes":0,)"
            R"("progress_percent":0,"port":null,"polarity":"N/A","current":"N/A"})");
}

TEST(Status, ProgressAndLatin1Serial) {
  ManualClock clock;
  CaptureConsole console;
  Bridge bridge(BridgeEnv{clock, console});
  bridge.with_state([](DeviceState& s) {
    s.serial_number = std::string("AB\xE9\xFF");  // garbled bytes from the device
    s.elapsed_seconds = 125;
    s.total_seconds = 1000;
    s.treatment = vx118c::TreatmentRecord{};
    s.treatment->polarity = "P";
    s.treatment->current = int64_t{150};
  });
  const auto j = bridge.status();
  // The serial is held as raw Latin-1 bytes and converted only for the answer, so each byte above
  // 0x7F becomes two UTF-8 bytes.
  EXPECT_EQ(j["serial_number"], "AB\xC3\xA9\xC3\xBF");
  // 125 of 1000 seconds is 12.5 percent. The minute figures are whole minutes: 125 s gives 2 and
  // 1000 s gives 16.
  EXPECT_EQ(j["progress_percent"].dump(), "12.5");
  EXPECT_EQ(j["elapsed_minutes"], 2);
  EXPECT_EQ(j["total_minutes"], 16);
  EXPECT_EQ(j["current"], 150);
  EXPECT_EQ(j["polarity"], "P");
}

TEST(Status, RoundsHalfToEvenOnOneDecimal) {
  const std::vector<std::pair<double, double>> cases = {
      {12.25, 12.2},
      {12.35, 12.3} /* 12.35 is just below in binary */,
      {0.05, 0.1} /* just above */,
      {100.0, 100.0},
      {33.333333, 33.3},
      {66.66666, 66.7},
      {112.5, 112.5},
      {0.25, 0.2},
      {0.75, 0.8}};
  // Exact ties such as 12.25, 0.25 and 0.75 go to the even last digit, giving 12.2, 0.2 and 0.8.
  for (const auto& [in, out] : cases) EXPECT_EQ(round_one_decimal(in), out) << in;
}

TEST(Access, AllowedOrigins) {
  HttpOptions o;
  o.web_host = "app.example.org";
  o.allow_origins = {"https://staging.example.org"};
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://app.example.org", true},
      {"http://app.example.org", false},
      {"https://app.example.org.evil.com", false},
      {"http://localhost", true},
      {"http://localhost:5173", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost.evil.com", false},
      {"http://localhost:80x", false},
      {"https://localhost", false},
      {"https://staging.example.org", true},
      {"null", false},
      {"https://evil.example", false}};
  for (const auto& [origin, ok] : cases) EXPECT_EQ(origin_allowed(origin, o), ok) << origin;
}

TEST(Access, AllowedHosts) {
  HttpOptions o;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"localhost:8000", true},     {"localhost", true},          {"127.0.0.1:8000", true},
      {"[::1]:8000", true},         {"evil.example:8000", false}, {"192.168.1.5:8000", false},
      {"localhost.evil.com", false}};
  for (const auto& [host, ok] : cases) EXPECT_EQ(host_allowed(host, o), ok) << host;
  o.listen = "0.0.0.0";
  EXPECT_TRUE(host_allowed("192.168.1.5:8000", o));
  EXPECT_FALSE(host_allowed("rebind.evil.example:8000", o));
  o.listen = "10.0.0.7";
  EXPECT_TRUE(host_allowed("10.0.0.7:8000", o));
  EXPECT_FALSE(host_allowed("10.0.0.8:8000", o));
}

}  // namespace
}  // namespace pemf::server
