// A real browser (headless Chromium) drives the bridge the way the web application
// does: a page from a second local origin stores a treatment with fetch and a JSON
// body (so a real preflight happens), starts, pauses, resumes and reads status; a
// page from an origin that is not allowed is refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "server/test_fixture.h"

namespace pemf::server {
namespace {

// Returns the first of these paths that is executable, or an empty string, which makes the test
// skip.
std::string find_chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

// A local web server standing in for the web application's host; the page posts
// what it saw to /report.
class PageServer {
 public:
  // Serves the page at / and takes the page's report at /report; the port is bound before the
  // listening thread starts, so port() is valid on return.
  PageServer(const std::string& address, std::string page) : page_(std::move(page)) {
    server_.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(page_, "text/html");
    });
    server_.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu_);
      // Only the first report fulfils the promise; a second set_value on a std::promise would
      // throw, and the flag under the mutex keeps it from happening.
      if (!reported_) {
        reported_ = true;
        report_.set_value(req.body);
      }
      res.set_content("ok", "text/plain");
    });
    port_ = server_.bind_to_any_port(address);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PageServer() {
    // stop() makes listen_after_bind return, so the thread can then be joined.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::future<std::string> report() { return report_.get_future(); }

 private:
  httplib::Server server_;
  std::string page_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  bool reported_ = false;
  std::promise<std::string> report_;
};

// Headless Chromium showing one page, ended with its whole process group.
class Browser {
 public:
  Browser(const std::string& chromium, const std::string& url) {
    // A profile directory per process and per browser, so two browsers in one run never share
    // state.
    const std::string profile = ::testing::TempDir() + "chromium-" + std::to_string(getpid()) +
                                "-" + std::to_string(++count_);
    std::vector<std::string> argv = {chromium,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile,
                                     url};
    std::vector<char*> c;
    for (auto& a : argv) c.push_back(a.data());
    c.push_back(nullptr);
    pid_ = fork();
    // In the child, a new process group lets the destructor signal the browser and every process
    // it starts at once.
    if (pid_ == 0) {
      setpgid(0, 0);
      // The child leaves with _exit so stdio buffers and atexit handlers copied from the parent do
      // not run a second time.
      if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
      execv(c[0], c.data());
      _exit(127);
    }
  }
  ~Browser() {
    // Signals the whole group, then the child directly.
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    // Polls for up to 50 × 100 ms = 5 s for the child to exit before forcing the group down with
    // SIGKILL.
    for (int k = 0; k < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(-pid_, SIGKILL);
    // The blocking waitpid reaps the child so no zombie remains.
    waitpid(pid_, nullptr, 0);
  }

 private:
  static inline int count_ = 0;
  pid_t pid_ = -1;
};

std::string page(int bridge_port, const std::string& script) {
  // In the page, call() sends JSON with Content-Type application/json, which a browser preflights
  // across origins; until() polls status every 50 ms up to 600 times (30 s); the results, or the
  // error text, are always posted to the page's own /report.
  return R"(<!doctype html><html><body><script>
const B = "http://127.0.0.1:)" +
         std::to_string(bridge_port) + R"(";
async function call(method, path, body) {
  const opt = {method};
  if (body !== undefined) { opt.headers = {"Content-Type": "application/json"}; opt.body = JSON.stringify(body); }
  const r = await fetch(B + path, opt);
  return {status: r.status, body: await r.json()};
}
const sleep = ms => new Promise(r => setTimeout(r, ms));
async function until(pred) {
  for (let i = 0; i < 600; i++) { const s = (await call("GET", "/api/device/status")).body; if (pred(s)) return s; await sleep(50); }
  throw new Error("timed out");
}
(async () => {
  const out = {};
  try {
)" + script +
         R"(
  } catch (e) { out.error = String(e); }
  await fetch("/report", {method: "POST", body: JSON.stringify(out)});
})();
</script></body></html>)";
}

nlohmann::json await_report(std::future<std::string> report) {
  // Waits up to 90 seconds and gives null when nothing arrived, which the test asserts against;
  // parsing is told not to throw on bad text.
  if (report.wait_for(std::chrono::seconds(90)) != std::future_status::ready) return nullptr;
  return nlohmann::json::parse(report.get(), nullptr, false);
}

TEST(Browser, WebApplicationPageDrivesTheBridge) {
  const std::string chromium = find_chromium();
  if (chromium.empty())
    GTEST_SKIP() << "Chromium is not installed (scripts/setup installs it for this test)";
  BridgeFixture f(devsim::Family::kVx118c);

  // A page from an origin that is not allowed: refused, nothing happens.
  PageServer evil("127.0.0.2", page(f.port(), R"(
    try { await fetch(B + "/api/device/start", {method: "POST"}); out.start = "sent"; }
    catch (e) { out.start = "blocked"; }
    try { await call("POST", "/api/send-to-device", {name: "Evil"}); out.store = "sent"; }
    catch (e) { out.store = "blocked"; }
  )"));
  auto evil_report = evil.report();
  {
    // The scope ends this browser before the second page starts.
    Browser browser(chromium, "http://127.0.0.2:" + std::to_string(evil.port()) + "/");
    const auto r = await_report(std::move(evil_report));
    ASSERT_FALSE(r.is_null()) << "no report from the page";
    EXPECT_EQ(r["start"], "blocked");
    EXPECT_EQ(r["store"], "blocked");
  }
  // Nothing reached the device and no playback started.
  EXPECT_EQ(f.device().bytes_received(), 0u);
  EXPECT_EQ(f.status()["is_running"], false);

  // The web application's page: store, start, pause, resume.
  int waits = 0;
  // Counts waits so only the first is held; every later wait returns at once.
  f.clock.set_on_wait([&](TimePoint) {
    if (++waits != 1) return;
    // Hold the first row's wait until the page's pause arrives.
    for (int k = 0;
         k < 3000 && !f.bridge.with_state([](DeviceState& s) { return s.stop_requested; }); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  PageServer app("127.0.0.1", page(f.port(), R"(
    out.store = await call("POST", "/api/send-to-device",
        {name: "Browser", settings: {repeats: 1, polarity: "A", current: 100},
         lines: [{ch1: 200, duration: 1}, {ch1: 100, duration: 1}]});
    out.start = await call("POST", "/api/device/start");
    await until(s => s.current_row >= 1);
    out.pause = await call("POST", "/api/device/pause");
    out.paused = await until(s => !s.is_running);
    out.resume = await call("POST", "/api/device/resume");
    out.done = await until(s => !s.is_running);
  )"));
  auto app_report = app.report();
  Browser browser(chromium, "http://localhost:" + std::to_string(app.port()) + "/");
  const auto r = await_report(std::move(app_report));
  ASSERT_FALSE(r.is_null()) << "no report from the page";
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["store"]["status"], 200);
  EXPECT_EQ(r["store"]["body"]["message"], "Treatment \"Browser\" stored on VX118C");
  EXPECT_EQ(r["start"]["body"]["message"], "Playback started");
  EXPECT_EQ(r["pause"]["body"]["message"], "Pause requested");
  EXPECT_EQ(r["paused"]["paused"], true);
  // The pause lands in row 1 because its first wait is held until the stop request is seen.
  EXPECT_EQ(r["paused"]["paused_at_row"], 1);
  EXPECT_EQ(r["resume"]["body"]["message"], "Resuming from row 1");
  EXPECT_EQ(r["done"]["paused"], false);
  // Resumed from row 1, the run ends on row 2, the last of the two rows.
  EXPECT_EQ(r["done"]["current_row"], 2);
  EXPECT_TRUE(f.console.has_line("=== PLAYBACK COMPLETE ==="));
}

}  // namespace
}  // namespace pemf::server
