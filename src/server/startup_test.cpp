// Start-up of the real program: banner, ending an earlier instance, leaving other
// programs alone, and a clean exit on SIGTERM during playback.
#include "server/startup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace pemf::server {
namespace {

// A free loopback port, found by binding port 0.
int free_port() {
  // The kernel picks a free port for port 0. The socket is closed before the port is used, so the
  // port is only known to be free at that moment.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// pemf-bridge running as a child process, its output in a file.
class BridgeProcess {
 public:
  // The process id plus a per-class counter gives each instance its own output file within one
  // test run.
  explicit BridgeProcess(const std::vector<std::string>& args)
      : out_path_(::testing::TempDir() + "bridge-" + std::to_string(getpid()) + "-" +
                  std::to_string(counter_++) + ".out") {
    std::vector<std::string> argv = {PEMF_BRIDGE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c;
    // Non-const data() gives the char* that execv needs; the array is built before fork so the
    // child only redirects and execs.
    for (auto& a : argv) c.push_back(a.data());
    c.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      FILE* f = freopen(out_path_.c_str(), "w", stdout);
      (void)f;
      // Standard error goes to the same file as standard output, so the tests see both in one
      // text.
      dup2(1, 2);
      execv(c[0], c.data());
      _exit(127);
    }
  }
  // A child not yet reaped by wait_exit is killed and reaped here, so no test leaves a bridge
  // running.
  ~BridgeProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string output() const {
    std::ifstream in(out_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The whole file is reread every 20 ms until it contains `text` or the limit passes.
  bool wait_output(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The exit status, or -1 when it has not exited within the limit.
  int wait_exit(std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // A death by signal maps to 128 plus its number, e.g. SIGKILL (9) gives 137. exited_ stops
        // the destructor from signalling a reaped pid.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  pid_t pid() const { return pid_; }

 private:
  static inline int counter_ = 0;
  std::string out_path_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

TEST(Startup, BannerAndEndpoints) {
  CaptureConsole console;
  print_banner(console);
  print_endpoints(console, 8000);
  const std::string sep(60, '=');
  EXPECT_EQ(
      console.lines(),
      (std::vector<std::string>{
          sep, "pemf-bridge: PEMF device bridge", sep, "\nSupported devices:",
          "  - TQ40 / Korvan (Y response 'K')", "  - VX118C / VX-LIMB (Y response 'H')",
          "\nEndpoints:", "  POST /api/send-to-device  - Store treatment (auto-detects device)",
          "  POST /api/device/start    - Start playback",
          "  POST /api/device/stop     - Stop playback",
          "  POST /api/device/pause    - Pause playback",
          "  POST /api/device/resume   - Resume playback",
          "  GET  /api/device/status   - Get status",
          "  GET  /api/device/ports    - List serial ports",
          "\nStarting server on http://localhost:8000", sep}));
  EXPECT_EQ(web_app_url("app.example.org"), "https://app.example.org/vx118c/");
}

TEST(Startup, SecondInstanceEndsTheFirst) {
  const std::string port = std::to_string(free_port());
  BridgeProcess first({"--http-port", port, "--no-browser", "--simulate", "vx118c"});
  ASSERT_TRUE(first.wait_output("Starting server on http://localhost:" + port));
  BridgeProcess second({"--http-port", port, "--no-browser", "--simulate", "vx118c"});
  ASSERT_TRUE(second.wait_output("Starting server on http://localhost:" + port));
  // The second instance sent SIGTERM during its start-up, and the first must exit with 0 after it.
  EXPECT_EQ(first.wait_exit(), 0);  // ended with SIGTERM, exits cleanly
  EXPECT_NE(second.output().find("Killed existing bridge process\n"), std::string::npos);
  httplib::Client client("127.0.0.1", std::stoi(port));
  auto r = client.Get("/api/device/status");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  kill(second.pid(), SIGTERM);
  EXPECT_EQ(second.wait_exit(), 0);
}

TEST(Startup, AnotherProgramOnThePortIsLeftAlone) {
  // This test process listens on the port; the bridge must not end it.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  // Binding port 0 on loopback makes this test process the listener that lsof reports for the
  // port.
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(s, 4), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));

  BridgeProcess bridge({"--http-port", port, "--no-browser"});
  // The bridge leaves the listener alone, cannot bind, and exits with 1. Its message names this
  // test's pid.
  EXPECT_EQ(bridge.wait_exit(), 1);
  const std::string out = bridge.output();
  EXPECT_NE(
      out.find("Port " + port + " is held by another program (pid " + std::to_string(getpid())),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("Error: cannot listen on 127.0.0.1:" + port), std::string::npos) << out;
  EXPECT_EQ(out.find("Killed existing bridge process"), std::string::npos);
  close(s);
}

TEST(Startup, SigtermDuringPlaybackSendsTheStopSequence) {
  const int port = free_port();
  BridgeProcess bridge({"--http-port", std::to_string(port), "--no-browser", "--simulate", "tq40"});
  ASSERT_TRUE(bridge.wait_output("Starting server on"));
  httplib::Client client("127.0.0.1", port);
  // The store may take a while, so the read timeout is raised above the library default.
  client.set_read_timeout(std::chrono::seconds(60));
  auto stored =
      client.Post("/api/send-to-device",
                  R"({"name": "Long", "lines": [{"ch1": 10, "duration": 5}]})", "application/json");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200);
  ASSERT_TRUE(client.Post("/api/device/start", "", "application/json"));
  // One row of 5 minutes keeps the playback inside its wait when SIGTERM arrives.
  ASSERT_TRUE(bridge.wait_output("  Waiting 5 minutes (300 seconds)...", std::chrono::seconds(30)));
  kill(bridge.pid(), SIGTERM);
  EXPECT_EQ(bridge.wait_exit(std::chrono::seconds(15)), 0);
  const std::string out = bridge.output();
  const size_t stop = out.find("Sending H command (stop)...");
  ASSERT_NE(stop, std::string::npos) << out;
  // The search starts at the stop line, so the device's "playback mode off" must come after it.
  EXPECT_NE(out.find("[device] playback mode off", stop), std::string::npos) << out;
}

}  // namespace
}  // namespace pemf::server
