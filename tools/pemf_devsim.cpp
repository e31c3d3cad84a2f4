// pemf-devsim: a simulated TQ40 or VX118C on a pseudo-terminal, to try the bridge
// without hardware.
#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <thread>

#include "devsim/device.h"

namespace {
// Set only by the signal handler and polled by main's loop; volatile sig_atomic_t is the type a
// handler may write.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }
}  // namespace

// Parses the options into devsim::Options, starts the device and prints its path. It then sleeps
// in 100 ms steps until SIGINT or SIGTERM, and the device is destroyed when the try block ends.
int main(int argc, char** argv) {
  CLI::App app{"Simulated PEMF device on a pseudo-terminal"};
  std::string family;
  pemf::devsim::Options opt;
  app.add_option("--family", family, "Device family")
      ->required()
      ->check(CLI::IsMember({"tq40", "vx118c"}));
  app.add_option("--serial", opt.serial, "Serial number (8 characters)")
      ->check([](const std::string& s) {
        // CLI11 takes an empty string from a validator as accepted and any other text as the
        // error.
        return s.size() == 8 ? std::string() : std::string("the serial number has 8 characters");
      });
  app.add_option("--link", opt.link_path, "Make this path a symlink to the device end");
  app.add_option("--h-answer-ms", opt.h_answer_ms, "Delay of the answer to H, ms");
  app.add_flag("--silent", opt.faults.silent, "Answer nothing");
  app.add_flag("--no-del", opt.faults.no_del_after_j, "Readback without DEL");
  app.add_flag("--garbage", opt.faults.garbage, "Answer with noise");
  app.add_option("--echo-delay-ms", opt.faults.echo_delay_ms, "Send echoes this late");
  size_t unplug = 0;
  app.add_option("--unplug-after", unplug, "Close the line after this many bytes");
  CLI11_PARSE(app, argc, argv);
  // unplug_after is set only for a positive count, so 0 leaves the line never closed.
  if (unplug > 0) opt.faults.unplug_after = unplug;
  opt.family = family == "tq40" ? pemf::devsim::Family::kTq40 : pemf::devsim::Family::kVx118c;

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  try {
    pemf::devsim::SimulatedDevice device(opt, &pemf::std_console());
    // endl flushes, so a program reading stdout gets the path at once while this one sleeps.
    std::cout << device.path() << std::endl;
    while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } catch (const std::exception& e) {
    std::cerr << "pemf-devsim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
