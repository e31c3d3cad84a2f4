// Test fixture: a bridge with its HTTP interface on a free loopback port, a simulated
// device on a pseudo-terminal, and a clock in which the stored delays and row waits
// cost nothing.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "devsim/device.h"
#include "link/fake_clock.h"
#include "server/http.h"
#include "server/state.h"

namespace pemf::server {

// A status of 0 means no reply arrived. raw keeps the body text; body holds its JSON, which is
// left discarded when the text is not JSON.
struct Reply {
  int status = 0;
  nlohmann::ordered_json body;
  httplib::Headers headers;
  std::string raw;
};

class BridgeFixture {
 private:
  // Being declared first, it is built before the bridge and destroyed after the bridge and its
  // playback worker.
  devsim::SimulatedDevice device_;  // first: it outlives the bridge and its worker

 public:
  explicit BridgeFixture(devsim::Family family, devsim::Faults faults = {})
      : device_(options(family, faults)) {
    // The simulated device's path becomes the remembered port, the only one the bridge can use
    // here, since find_port finds nothing.
    bridge.with_state([&](DeviceState& s) { s.port_name = device_.path(); });
    HttpOptions opt;
    // Port 0 lets bind pick a free port, which port() then reports.
    opt.port = 0;
    opt.web_host = "app.example.org";
    server_ = std::make_unique<HttpServer>(bridge, opt);
    if (!server_->bind()) throw std::runtime_error("cannot bind");
    serving_ = std::thread([this] { server_->serve(); });
  }
  // The server is stopped and joined first. The members then go in reverse order: the bridge
  // before the console and clock it refers to, and the device last.
  ~BridgeFixture() {
    server_->stop();
    serving_.join();
  }

  devsim::SimulatedDevice& device() { return device_; }
  int port() const { return server_->port(); }

  Reply request(const std::string& method, const std::string& path, const std::string& body = "",
                httplib::Headers headers = {}) {
    httplib::Client client("127.0.0.1", port());
    // A store answers only after the whole device exchange, hence the long timeout.
    client.set_read_timeout(std::chrono::seconds(120));
    // Any method other than GET or OPTIONS is sent as a POST with a JSON content type.
    httplib::Result r = method == "GET" ? client.Get(path, headers)
                        : method == "OPTIONS"
                            ? client.Options(path, headers)
                            : client.Post(path, headers, body, "application/json");
    Reply out;
    if (!r) return out;
    out.status = r->status;
    out.headers = r->headers;
    out.raw = r->body;
    if (!r->body.empty()) out.body = nlohmann::ordered_json::parse(r->body, nullptr, false);
    return out;
  }
  Reply post(const std::string& path, const std::string& body = "") {
    return request("POST", path, body);
  }
  nlohmann::ordered_json status() { return request("GET", "/api/device/status").body; }

  // Waits (real time, bounded) until the playback worker has ended.
  bool wait_idle(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // Polls every 5 ms until neither a playback nor a pending resume is left; the default 60 s
      // allows about 12000 checks.
      if (!bridge.with_state([](DeviceState& s) { return s.is_running || s.resume_pending; }))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The console lines from the first one equal to `first` on.
  std::vector<std::string> lines_from(const std::string& first) {
    const auto all = console.lines();
    // When no line equals first, the result is empty.
    auto it = std::find(all.begin(), all.end(), first);
    return std::vector<std::string>(it, all.end());
  }

  FastClock clock;
  CaptureConsole console;
  Bridge bridge{BridgeEnv{clock, console, [](const std::string& p) { return open_port_raw(p); },
                          [] { return std::optional<std::string>(); }}};

 private:
  static devsim::Options options(devsim::Family family, devsim::Faults faults) {
    devsim::Options o;
    o.family = family;
    // Each family gets its own serial, and h_answer_ms is 0 in every fixture.
    o.serial = family == devsim::Family::kTq40 ? "TQ400042" : "VX118077";
    o.h_answer_ms = 0;
    o.faults = faults;
    return o;
  }

  std::unique_ptr<HttpServer> server_;
  std::thread serving_;
};

// Two rows of zero duration, the second giving it as the text "0"; pump is read only by the VX118C
// conversion.
inline const char* kTwoZeroMinuteRows = R"({
  "name": "Injury recovery",
  "settings": {"repeats": 2, "polarity": "P", "current": 150},
  "lines": [{"ch1": 200, "ch2": 94, "duration": 0}, {"ch1": 7.8, "pump": 9.5, "duration": "0"}]
})";

// Builds rows lines with ch1 counting up from 100, each lasting minutes. rows_of_minutes(2, 3)
// gives ch1 100 and 101, both with duration 3.
inline std::string rows_of_minutes(int rows, int minutes) {
  std::string body = R"({"name": "Minutes", "lines": [)";
  for (int k = 0; k < rows; ++k)
    body += std::string(k ? "," : "") + R"({"ch1": )" + std::to_string(100 + k) +
            R"(, "duration": )" + std::to_string(minutes) + "}";
  return body + "]}";
}

}  // namespace pemf::server
