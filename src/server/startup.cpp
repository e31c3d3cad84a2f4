/*
 * Prepares the bridge's start-up. It asks lsof for the processes listening on the HTTP port and
 * resolves each one's executable name through /proc/<pid>/exe, falling back to ps. It then ends
 * only those named pemf-bridge, with SIGTERM first and SIGKILL if one survives two seconds. The
 * remaining functions print the fixed banner and endpoint lines, build the web application's
 * address and hand it to the system opener as a detached process.
 */
#include "server/startup.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "server/process.h"

namespace pemf::server {
namespace {

const std::string kSeparator(60, '=');

// The program a process runs, by the name of its executable; empty when unknown.
std::string program_of(pid_t pid) {
  char buf[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink does not append a terminator, so the byte count sets the string's length.
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  std::string path;
  if (n > 0) {
    path.assign(buf, static_cast<size_t>(n));
    // Linux appends " (deleted)" when the executable was replaced or removed, as after a rebuild;
    // stripping it keeps the name comparable.
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
  } else if (auto out = run_capture({"ps", "-p", std::to_string(pid), "-o", "comm="})) {
    path = *out;
    while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
  }
  // The base name, e.g. "/usr/local/bin/pemf-bridge" gives "pemf-bridge".
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Signal 0 only checks existence; EPERM means the process exists but belongs to another user.
// errno is read only when kill failed.
bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

bool wait_gone(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

void kill_existing_bridge(int http_port, Console& console) {
  try {
    const auto out =
        run_capture({"lsof", "-nP", "-t", "-iTCP:" + std::to_string(http_port), "-sTCP:LISTEN"});
    if (!out) return;
    std::istringstream lines(*out);
    std::string line;
    bool killed = false;
    while (std::getline(lines, line)) {
      // Only all-digit lines are taken. An overlong number makes stol throw, and the catch below
      // absorbs that.
      if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(line));
      // A second instance must never end itself, even though it runs the same program.
      if (pid <= 0 || pid == getpid()) continue;
      const std::string program = program_of(pid);
      if (program != "pemf-bridge") {
        console.line("Port " + std::to_string(http_port) + " is held by another program (pid " +
                     line + (program.empty() ? "" : ", " + program) + "); leaving it alone");
        continue;
      }
      kill(pid, SIGTERM);
      // Each pid gets two seconds after SIGTERM and two more after SIGKILL, polled every 20 ms.
      if (!wait_gone(pid, std::chrono::seconds(2))) {
        kill(pid, SIGKILL);
        wait_gone(pid, std::chrono::seconds(2));
      }
      killed = true;
    }
    if (killed) console.line("Killed existing bridge process");
  } catch (...) {
    // Ending an earlier instance is best effort; start-up goes on.
  }
}

void print_banner(Console& console) {
  console.line(kSeparator);
  console.line("pemf-bridge: PEMF device bridge");
  console.line(kSeparator);
  console.line("\nSupported devices:");
  console.line("  - TQ40 / Korvan (Y response 'K')");
  console.line("  - VX118C / VX-LIMB (Y response 'H')");
}

void print_endpoints(Console& console, int http_port) {
  console.line("\nEndpoints:");
  console.line("  POST /api/send-to-device  - Store treatment (auto-detects device)");
  console.line("  POST /api/device/start    - Start playback");
  console.line("  POST /api/device/stop     - Stop playback");
  console.line("  POST /api/device/pause    - Pause playback");
  console.line("  POST /api/device/resume   - Resume playback");
  console.line("  GET  /api/device/status   - Get status");
  console.line("  GET  /api/device/ports    - List serial ports");
  console.line("\nStarting server on http://localhost:" + std::to_string(http_port));
  console.line(kSeparator);
}

std::string web_app_url(const std::string& web_host) { return "https://" + web_host + "/vx118c/"; }

void open_browser(const std::string& url) {
#ifdef __APPLE__
  // The result of spawn_detached is not checked, so a missing opener goes unreported.
  spawn_detached({"open", url});
#else
  spawn_detached({"xdg-open", url});
#endif
}

}  // namespace pemf::server
