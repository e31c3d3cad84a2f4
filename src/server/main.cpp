// pemf-bridge: wires the real port layer, clock and console to the bridge, runs
// start-up and serves the HTTP interface until SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <thread>

#include "devsim/device.h"
#include "link/discovery.h"
#include "server/http.h"
#include "server/startup.h"
#include "server/state.h"

#ifndef PEMF_WEB_HOST
#define PEMF_WEB_HOST "localhost"
#endif
#ifndef PEMF_VERSION
#define PEMF_VERSION "0"
#endif

int main(int argc, char** argv) {
  using namespace pemf;
  CLI::App app{"pemf-bridge: local bridge between the treatment web application and PEMF devices"};
  std::string port_path, simulate;
  server::HttpOptions http;
  http.web_host = PEMF_WEB_HOST;
  bool no_browser = false;
  app.set_version_flag("--version", std::string("pemf-bridge ") + PEMF_VERSION);
  app.add_option("--port", port_path, "Serial port to use (skips discovery)");
  app.add_option("--http-port", http.port, "TCP port of the HTTP interface")
      ->check(CLI::Range(1, 65535))
      ->default_val(8000);
  app.add_option("--listen", http.listen, "Address to listen on")->default_val("127.0.0.1");
  app.add_option("--web-host", http.web_host, "Host of the web application")
      ->default_val(PEMF_WEB_HOST);
  app.add_flag("--no-browser", no_browser, "Do not open the web application");
  app.add_option("--allow-origin", http.allow_origins, "A further allowed origin (repeatable)");
  app.add_option("--simulate", simulate, "Attach an in-process simulated device")
      ->check(CLI::IsMember({"tq40", "vx118c"}));
  CLI11_PARSE(app, argc, argv);

  // SIGINT and SIGTERM are taken by one thread (sigwait); every other thread blocks them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Console& console = std_console();
  server::kill_existing_bridge(http.port, console);
  server::print_banner(console);

  std::unique_ptr<devsim::SimulatedDevice> simulated;
  if (!simulate.empty()) {
    devsim::Options opt;
    opt.family = simulate == "tq40" ? devsim::Family::kTq40 : devsim::Family::kVx118c;
    simulated = std::make_unique<devsim::SimulatedDevice>(opt, &console);
    port_path = simulated->path();
    console.line("\nSimulated " + std::string(simulate == "tq40" ? "TQ40" : "VX118C") + " on " +
                 port_path);
  }

  server::Bridge bridge(server::BridgeEnv{real_clock(), console,
                                          [](const std::string& p) { return open_port_raw(p); },
                                          find_device_port});
  if (port_path.empty()) {
    if (auto found = find_device_port()) port_path = *found;
  }
  if (!port_path.empty()) {
    console.line("\nDetected port: " + port_path);
    bridge.with_state([&](server::DeviceState& s) { s.port_name = port_path; });
  } else {
    console.line("\nNo device detected - will search when needed");
  }
  // Bound before the endpoints are announced, so "Starting server on" means the
  // port is ours.
  server::HttpServer srv(bridge, http);
  if (!srv.bind()) {
    std::cerr << "Error: cannot listen on " << http.listen << ":" << http.port
              << " (the address is in use or not available)\n";
    return 1;
  }
  server::print_endpoints(console, http.port);

  Wakeup stop_timer;
  std::thread browser;
  if (!no_browser) {
    const std::string url = server::web_app_url(http.web_host);
    browser = std::thread([&stop_timer, url] {
      if (!stop_timer.wait_until(std::chrono::steady_clock::now() +
                                 std::chrono::milliseconds(1500)))
        server::open_browser(url);
    });
    console.line("Opening website in browser...");
    console.line(std::string(60, '='));
  }

  std::thread signal_thread([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    console.line("\nShutting down...");
    srv.stop();
  });
  srv.serve();
  // The server has stopped taking requests; a running playback sends its stop
  // sequence and closes the port before the process ends.
  if (!bridge.shutdown(std::chrono::seconds(10)))
    console.line("Playback did not end within 10 seconds");
  stop_timer.signal();
  if (browser.joinable()) browser.join();
  if (signal_thread.joinable()) {
    pthread_kill(signal_thread.native_handle(), SIGTERM);  // serve() may have ended on its own
    signal_thread.join();
  }
  return 0;
}
