// pemf-bench: figures for the bridge against the floor the device's protocol sets.
// Prints one table; asserts nothing. Runs against simulated devices on
// pseudo-terminals, in real time (about four minutes).
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "devsim/device.h"
#include "link/fake_clock.h"
#include "server/http.h"
#include "server/process.h"
#include "server/store.h"

namespace {

using namespace pemf;
using Steady = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// Returns the milliseconds elapsed on the steady clock since t0, with the fraction kept; every
// timing in the bench is taken this way or with the same duration cast.
double ms_since(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

// One line of the closing markdown table: the measure, the figure as printed, and the target,
// which is left empty where none applies.
struct Row {
  std::string what, figure, target;
};
// Filled by add in the order the sections run, and printed once at the end of main.
std::vector<Row> table;

// Prints the row at once and flushes, so figures appear as each section finishes during the long
// run, and keeps it for the closing table.
void add(std::string what, std::string figure, std::string target) {
  std::printf("  %-58s %s\n", what.c_str(), figure.c_str());
  std::fflush(stdout);
  table.push_back({std::move(what), std::move(figure), std::move(target)});
}

// Formats up to three doubles into a 128-byte buffer; snprintf truncates longer text; arguments
// the format does not name default to 0 and are ignored.
std::string fmt(const char* f, double a, double b = 0, double c = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, a, b, c);
  return buf;
}

// Nearest rank by index floor(p/100*n), clamped to the last element; v is a copy, so sorting
// leaves the caller's samples alone. For example, n=200 and p=99 give index 198, n=10 and p=99
// give 9.9, so index 9; an empty vector gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())))];
}

// A port that counts what crossed the line and the reads the device left unanswered,
// so the floor of a store can be computed from what was actually executed.
class CountingPort final : public Port {
 public:
  // Wraps the port the bridge opens. Every call is passed on unchanged, and the public counters
  // below are read by bench_store once the store has finished.
  explicit CountingPort(PortPtr inner) : inner_(std::move(inner)) {}
  size_t write(const std::vector<uint8_t>& b) override {
    sent += b.size();
    return inner_->write(b);
  }
  // A short read is booked at its full timeout_ms rather than the time it took, because that whole
  // wait is part of the protocol's floor. A complete read adds the time actually measured.
  std::vector<uint8_t> read(size_t count, double timeout_ms) override {
    const auto t0 = Steady::now();
    auto r = inner_->read(count, timeout_ms);
    received += r.size();
    if (r.size() < count) {
      unanswered_ms += timeout_ms;
    } else {
      answer_wait_ms += ms_since(t0);  // the line and the device, not the bridge
    }
    return r;
  }
  void purge() override { inner_->purge(); }
  void set_baud_rate(int64_t b) override { inner_->set_baud_rate(b); }
  void set_rts(bool on) override { inner_->set_rts(on); }
  void set_dtr(bool on) override { inner_->set_dtr(on); }
  size_t sent = 0, received = 0;
  double unanswered_ms = 0, answer_wait_ms = 0;

 private:
  PortPtr inner_;
};

// A clock that records every delay it sleeps; the sum is the floor's delay part.
class RecordingClock final : public pemf::Clock {
 public:
  // now and sleep_until go straight to the real clock; only sleep_for adds to slept_ms, so waits
  // made through sleep_until never count toward the floor.
  TimePoint now() override { return real_clock().now(); }
  void sleep_for(Millis d) override {
    slept_ms += d.count();
    real_clock().sleep_for(d);
  }
  bool sleep_until(TimePoint t, Wakeup& w) override { return real_clock().sleep_until(t, w); }
  double slept_ms = 0;
};

// Console lines with the time they were printed.
class TimedConsole final : public Console {
 public:
  // Stamps each line with the steady time at which it arrived. The lock is needed because the
  // bridge's worker writes lines while the bench thread searches them.
  void line(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back({Steady::now(), std::string(text)});
  }
  void trace(std::string_view) override {}
  // Returns the time of the first line at or after index from that starts with prefix. A trial
  // passes the size it recorded beforehand, so lines from earlier trials never match.
  std::optional<Steady::time_point> when(const std::string& prefix, size_t from = 0) {
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t i = from; i < lines_.size(); ++i)
      if (lines_[i].second.rfind(prefix, 0) == 0) return lines_[i].first;
    return std::nullopt;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_.size();
  }
  // Returns the times of every line that starts with prefix and ends with suffix, in order; an
  // empty suffix matches any line.
  std::vector<Steady::time_point> all(const std::string& prefix, const std::string& suffix = "") {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Steady::time_point> out;
    for (const auto& [t, l] : lines_)
      if (l.rfind(prefix, 0) == 0 && l.size() >= suffix.size() &&
          l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(t);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<Steady::time_point, std::string>> lines_;
};

// Builds a store body with one repeat. Each line's ch1 is 200+k, so the rows differ; for example,
// rows=2 gives ch1 200 and 201, each lasting minutes.
std::string rows_body(int rows, int minutes) {
  Json body = {{"name", "Bench"}, {"settings", {{"repeats", 1}}}, {"lines", Json::array()}};
  for (int k = 0; k < rows; ++k)
    body["lines"].push_back({{"ch1", 200 + k}, {"ch2", 94}, {"ch3", 970}, {"duration", minutes}});
  return body.dump();
}

// answer_delay_ms is set to 0, so the simulated processing time before each 'Z' does not pad the
// floor.
devsim::Options device_options(devsim::Family family) {
  devsim::Options o;
  o.family = family;
  o.answer_delay_ms = 0;
  return o;
}

// Stores rows through a fresh bridge and device on the recording clock, then reports the wall time
// against the floor rebuilt from the counters.
void bench_store(devsim::Family family, int rows) {
  devsim::SimulatedDevice device(device_options(family));
  RecordingClock clock;
  CaptureConsole console;
  // The port factory sets this when the bridge opens its port; if the port is never opened it
  // stays null, and the check below reports a failure.
  CountingPort* counted = nullptr;
  server::Bridge bridge(server::BridgeEnv{clock, console, [&](const std::string& p) {
                                            auto port =
                                                std::make_unique<CountingPort>(open_port_raw(p));
                                            counted = port.get();
                                            return PortPtr(std::move(port));
                                          }});
  // Points the bridge at the simulated device's line.
  bridge.with_state([&](server::DeviceState& s) { s.port_name = device.path(); });
  const auto t0 = Steady::now();
  const auto answer = server::send_to_device(bridge, rows_body(rows, 1));
  const double wall = ms_since(t0);
  if (answer.status != 200 || !counted) {
    add("store failed", answer.body.dump(), "");
    return;
  }
  // The floor: the delays the policy honours, a full read timeout for each read the
  // device leaves unanswered, and the time answered reads waited for their bytes (the
  // line at 19200 baud and the device; on the TQ40 most of it hides under the
  // 16 ms read delays). What remains of the wall time is the bridge's own.
  const double bytes_ms =
      static_cast<double>(counted->sent + counted->received) * 10.0 / 19200 * 1000;
  // The overhead is wall minus this sum. bytes_ms is printed for reference only and is not part of
  // the floor: 10 bits per byte at 19200 baud, so 1920 bytes take 1000 ms.
  const double floor = clock.slept_ms + counted->unanswered_ms + counted->answer_wait_ms;
  // The label, for example "TQ40, 6 rows".
  const std::string name = std::string(family == devsim::Family::kTq40 ? "TQ40" : "VX118C") + ", " +
                           std::to_string(rows) + (rows == 1 ? " row" : " rows");
  add("Store " + name + ": wall / floor (delays + unanswered + line)",
      fmt("%.0f ms / %.0f ms", wall, floor) +
          fmt(" (%.0f + %.0f + %.0f;", clock.slept_ms, counted->unanswered_ms,
              counted->answer_wait_ms) +
          fmt(" bytes at 19200 baud %.0f)", bytes_ms),
      "");
  // The overhead as a share of the floor: a wall of 10020 ms against a floor of 10000 ms prints
  // "20.0 ms (0.200 %)".
  add("Store " + name + ": overhead",
      fmt("%.1f ms (%.3f %%)", wall - floor, (wall - floor) / floor * 100), "< 0.2 %");
}

// The device, a bridge on the given clock, and an HTTP server on a port the OS picks, served from
// a background thread. The members are declared device, bridge, http, serving, so they are
// destroyed in the reverse order.
struct Fixture {
  explicit Fixture(devsim::Family family, pemf::Clock& clock, Console& console)
      : device(device_options(family)), bridge(server::BridgeEnv{clock, console}) {
    bridge.with_state([&](server::DeviceState& s) { s.port_name = device.path(); });
    server::HttpOptions opt;
    // Port 0 lets the OS choose; http->port() gives the port it bound.
    opt.port = 0;
    http = std::make_unique<server::HttpServer>(bridge, opt);
    http->bind();
    serving = std::thread([this] { http->serve(); });
  }
  // stop comes before join so that serve returns; only then are the server, bridge and device
  // destroyed, in that order.
  ~Fixture() {
    http->stop();
    serving.join();
  }
  devsim::SimulatedDevice device;
  server::Bridge bridge;
  std::unique_ptr<server::HttpServer> http;
  std::thread serving;
};

// wrk's latency figure ("448.00us", "2.30ms") in ms.
double wrk_ms(const std::string& out, const std::string& label) {
  // Reads the token after label. "448.00us" gives 0.448, "2.30ms" gives 2.30, and a value in
  // seconds such as "1.20s" falls through to 1200. A missing label gives -1.
  const size_t at = out.find(label);
  if (at == std::string::npos) return -1;
  std::istringstream in(out.substr(at + label.size()));
  std::string v;
  in >> v;
  const double n = std::atof(v.c_str());
  if (v.find("us") != std::string::npos) return n / 1000;
  if (v.find("ms") != std::string::npos) return n;
  return n * 1000;
}

// Uses wrk when it runs and its output holds "Requests/sec:". Otherwise it falls back to its own
// clients below for the same two seconds.
void bench_status(Fixture& f, int clients, const char* phase) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(f.http->port()) + "/api/device/status";
  // wrk gets one thread for a single connection and two for any other count.
  const std::string threads = clients == 1 ? "1" : "2";
  if (auto out = server::run_capture(
          {"wrk", "-t" + threads, "-c" + std::to_string(clients), "-d2s", "--latency", url});
      out && out->find("Requests/sec:") != std::string::npos) {
    // Skips the 13 characters of "Requests/sec:" and parses the number after them.
    const double rps = std::atof(out->substr(out->find("Requests/sec:") + 13).c_str());
    add(std::string("Status, ") + std::to_string(clients) + " keep-alive clients (wrk), " + phase,
        fmt("%.0f req/s, p50 %.2f ms, p99 %.2f ms", rps, wrk_ms(*out, " 50%"),
            wrk_ms(*out, " 99%")),
        clients == 64 ? "p99 < 5 ms" : "");
    return;
  }
  // The fallback: one async task per client, each on its own keep-alive connection with Nagle off,
  // looping until stop. Only answers with status 200 are timed.
  std::atomic<bool> stop{false};
  std::vector<std::future<std::vector<double>>> workers;
  for (int c = 0; c < clients; ++c) {
    workers.push_back(std::async(std::launch::async, [&] {
      httplib::Client client("127.0.0.1", f.http->port());
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);
      std::vector<double> lat;
      while (!stop) {
        const auto t0 = Steady::now();
        auto r = client.Get("/api/device/status");
        if (r && r->status == 200) lat.push_back(ms_since(t0));
      }
      return lat;
    }));
  }
  // The run lasts two seconds, so the request rate printed below is the number of answered
  // requests divided by 2.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // A client sees stop only after its current request returns; get then waits for each task and
  // merges its samples.
  stop = true;
  std::vector<double> all;
  for (auto& w : workers) {
    auto v = w.get();
    all.insert(all.end(), v.begin(), v.end());
  }
  add(std::string("Status, ") + std::to_string(clients) + " keep-alive clients, " + phase,
      fmt("%.0f req/s, p50 %.2f ms, p99 %.2f ms", static_cast<double>(all.size()) / 2.0,
          percentile(all, 50), percentile(all, 99)),
      clients == 64 ? "p99 < 5 ms" : "");
}

}  // namespace

int main(int argc, char** argv) {
  // With SIGPIPE ignored, a write to a socket the other side has closed returns an error instead
  // of ending the bench.
  signal(SIGPIPE, SIG_IGN);
  // The optional first argument is the path to the real bridge program; section 5 runs only when
  // it is given.
  const std::string bridge_bin = argc > 1 ? argv[1] : "";
  std::printf("pemf-bench: figures in real time against simulated devices\n\n");

  // 1. Store overhead.
  for (auto family : {devsim::Family::kTq40, devsim::Family::kVx118c})
    for (int rows : {1, 6}) bench_store(family, rows);

  // 2. Status route, idle and during a store.
  {
    CaptureConsole console;
    // One device and server are shared by all six status runs; the store runs below use the real
    // clock.
    Fixture f(devsim::Family::kVx118c, real_clock(), console);
    for (int clients : {1, 16, 64}) bench_status(f, clients, "idle");
    for (int clients : {1, 16, 64}) {
      // The store runs on its own thread while the status route is measured.
      auto store = std::async(std::launch::async,
                              [&] { return server::send_to_device(f.bridge, rows_body(6, 1)); });
      // Polls every millisecond until the bridge reports the store in progress, so the measurement
      // overlaps the store rather than starting before it.
      while (!f.bridge.with_state([](server::DeviceState& s) { return s.store_in_progress; }))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      bench_status(f, clients, "during a store");
      // Waits for the store to end before the next client count starts a new one.
      store.get();
    }
  }

  // 3. Stop and pause: from the answer to the worker observing it, during a row's wait.
  {
    // Stored delays go through sleep_for, which WaitReal routes to this clock; now and sleep_until
    // stay on the real clock.
    FastClock delays_skipped;  // stored delays cost nothing; the row waits below are real
    class WaitReal final : public pemf::Clock {
     public:
      explicit WaitReal(FastClock& f) : f_(f) {}
      TimePoint now() override { return real_clock().now(); }
      void sleep_for(Millis d) override { f_.sleep_for(d); }
      bool sleep_until(TimePoint t, Wakeup& w) override { return real_clock().sleep_until(t, w); }

     private:
      FastClock& f_;
    } clock(delays_skipped);
    TimedConsole console;
    devsim::Options opt = device_options(devsim::Family::kTq40);
    // The device answers H at once instead of after the default 3000 ms.
    opt.h_answer_ms = 0;
    devsim::SimulatedDevice device(opt);
    server::Bridge bridge(server::BridgeEnv{clock, console});
    bridge.with_state([&](server::DeviceState& s) { s.port_name = device.path(); });
    server::HttpOptions hopt;
    hopt.port = 0;
    server::HttpServer http(bridge, hopt);
    http.bind();
    std::thread serving([&] { http.serve(); });
    // The row is stored once; each trial below only starts playback again.
    server::send_to_device(bridge, rows_body(1, 1));
    httplib::Client client("127.0.0.1", http.port());
    client.set_tcp_nodelay(true);
    for (const char* request : {"stop", "pause"}) {
      std::vector<double> lat;
      for (int trial = 0; trial < 20; ++trial) {
        // Resets the state so that start finds a loaded, unpaused device, and reopens the port if
        // the previous trial left it closed.
        bridge.with_state([&](server::DeviceState& s) {
          s.is_loaded = true;
          s.paused = false;
          if (!s.handle) s.handle = open_port_raw(device.path());
        });
        // Lines from before this trial are skipped by every search below.
        const size_t mark = console.size();
        client.Post("/api/device/start", "", "application/json");
        // Waits until the worker logs that it is waiting out a row.
        while (!console.when("  Waiting", mark))
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A further 150 ms puts the request well inside the row's wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const auto sent = Steady::now();
        // Both stop and pause are timed to the same console line, "Stop requested during wait".
        client.Post((std::string("/api/device/") + request).c_str(), "", "application/json");
        while (!console.when("Stop requested during wait", mark))
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        // The latency runs from just before the POST to the stamped time of that line.
        lat.push_back(std::chrono::duration<double, std::milli>(
                          *console.when("Stop requested during wait", mark) - sent)
                          .count());
        // The worker must finish before the next trial resets the state.
        while (bridge.with_state([](server::DeviceState& s) { return s.is_running; }))
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      add(std::string(request == std::string("stop") ? "Stop" : "Pause") +
              " observed, from sending the request (20 trials)",
          fmt("p50 %.2f ms, p99 %.2f ms", percentile(lat, 50), percentile(lat, 99)), "p99 < 20 ms");
    }
    http.stop();
    serving.join();
  }

  // 4. Playback timekeeping: two 1-minute rows in real time.
  {
    TimedConsole console;
    devsim::Options opt = device_options(devsim::Family::kVx118c);
    devsim::SimulatedDevice device(opt);
    server::Bridge bridge(server::BridgeEnv{real_clock(), console});
    bridge.with_state([&](server::DeviceState& s) { s.port_name = device.path(); });
    // Two rows of 1 minute on the real clock, so this section takes over two minutes.
    const auto stored = server::send_to_device(bridge, rows_body(2, 1));
    if (stored.status == 200) {
      bridge.start_device();
      while (bridge.with_state([](server::DeviceState& st) { return st.is_running; }))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // The k-th "  Waiting" line is paired with the k-th "Row … complete" line; the min below
      // drops any begin without an end.
      const auto begins = console.all("  Waiting");
      const auto ends = console.all("  Row ", " complete");
      double waited = 0;
      for (size_t k = 0; k < std::min(begins.size(), ends.size()); ++k)
        waited += std::chrono::duration<double, std::milli>(ends[k] - begins[k]).count();
      // Summed waits minus 2 × 60000 ms; %+ prints the sign, for example "+1.37 ms".
      add("Playback of two 1-minute rows: summed row waits - 120 s",
          fmt("%+.2f ms", waited - 120000.0), "under 5 ms either way");
    }
  }

  // 5. Idle memory and start-up time of the real program.
  if (!bridge_bin.empty()) {
    // A port from 18000 to 18999 chosen by pid, so two benches running at once are unlikely to
    // collide.
    const int port = 18000 + getpid() % 1000;
    // The lsof run is timed on its own; its duration is subtracted from the start-up figure, and
    // both figures are printed.
    const auto t_lsof = Steady::now();
    server::run_capture({"lsof", "-nP", "-t", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN"});
    const double lsof_ms = ms_since(t_lsof);
    const auto t0 = Steady::now();
    // The child sends its stdout to /dev/null and runs the bridge; it exits with 126 if the
    // redirect fails and 127 if exec fails.
    const pid_t pid = fork();
    if (pid == 0) {
      if (!freopen("/dev/null", "w", stdout)) _exit(126);
      execl(bridge_bin.c_str(), bridge_bin.c_str(), "--no-browser", "--http-port",
            std::to_string(port).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    double accept_ms = -1;
    // Up to 5000 attempts, each with a 100 ms connect timeout (seconds, microseconds) and a 1 ms
    // pause. accept_ms stays -1 if none answers.
    for (int k = 0; k < 5000; ++k) {
      httplib::Client c("127.0.0.1", port);
      c.set_connection_timeout(0, 100000);
      if (c.Get("/api/device/status")) {
        accept_ms = ms_since(t0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Lets the program settle for half a second before its memory is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Reads the VmRSS line from /proc; substr(6) drops the "VmRSS:" tag, and rss stays "?" if the
    // line is missing.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line, rss = "?";
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) rss = line.substr(6);
    // The child is reaped before its figures are printed.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // Strips leading blanks, leaving for example "8123 kB".
    rss.erase(0, rss.find_first_not_of(" \t"));
    add("Idle resident memory", rss, "< 10 MB");
    add("Exec to accepting connections (ending step excluded)",
        fmt("%.1f ms (%.1f ms with the lsof step)", accept_ms - lsof_ms, accept_ms), "< 100 ms");
  }

  // Prints the collected rows again as one markdown table.
  std::printf("\n| measure | figure | target |\n|---|---|---|\n");
  for (const auto& r : table)
    std::printf("| %s | %s | %s |\n", r.what.c_str(), r.figure.c_str(), r.target.c_str());
  return 0;
}
