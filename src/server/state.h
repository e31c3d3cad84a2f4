// The bridge state: everything the bridge knows about the attached device, the held
// treatment and the playback, guarded by one lock, the bridge lock. The lock is
// never held during serial I/O, sleeps, opening or closing a port, or joins.
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "family_vx118c/treatment.h"
#include "link/clock.h"
#include "link/console.h"
#include "link/port.h"
#include "link/values.h"

namespace pemf::server {

struct DeviceState {
  bool connected = false;
  std::optional<std::string> device_type;    // "TQ40" or "VX118C"
  std::optional<std::string> serial_number;  // bytes as received (Latin-1)
  bool is_loaded = false;
  bool is_running = false;
  std::optional<std::string> treatment_name;
  std::optional<vx118c::TreatmentRecord> treatment;  // none after a TQ40 store
  std::vector<FrequencyRow> frequency_rows;
  int64_t current_row = 0;
  int64_t elapsed_seconds = 0;
  int64_t total_seconds = 0;
  PortPtr handle;  // the port the next playback uses
  bool stop_requested = false;
  std::optional<std::string> port_name;
  bool paused = false;
  int64_t paused_at_row = 0;

  // Exchanges under way that own the device: a store, or a resume opening its port.
  bool store_in_progress = false;
  bool resume_pending = false;
};

// The outside world as the bridge sees it; main wires the real one, tests their own.
struct BridgeEnv {
  Clock& clock;
  Console& console;
  std::function<PortPtr(const std::string&)> open_port = [](const std::string& path) {
    return open_port_raw(path);
  };
  std::function<std::optional<std::string>()> find_port = {};
};

// An answer of the HTTP interface: status and JSON body.
struct Answer {
  int status = 200;
  nlohmann::ordered_json body;
};

Answer ok_answer(nlohmann::ordered_json body);
Answer error_answer(int status, const std::string& message);

class Bridge {
 public:
  explicit Bridge(BridgeEnv env);
  ~Bridge();  // requests a stop of a running playback and joins the worker
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  BridgeEnv& env() { return env_; }

  // Runs `fn` with the state under the bridge lock.
  template <class Fn>
  auto with_state(Fn&& fn) {
    std::lock_guard<std::mutex> lock(mu_);
    return fn(state_);
  }

  // The status answer, from one snapshot.
  nlohmann::ordered_json status();

  Answer start_device();
  Answer stop_device();
  Answer pause_device();
  Answer resume_device();

  // Requests a stop of a running playback and waits up to `limit` for the worker to
  // send its stop sequence and close the port. True when no worker is left running.
  bool shutdown(std::chrono::milliseconds limit);

  // The worker's body (public for tests that drive it on their own thread).
  void run_playback_thread(bool resume_mode);

 private:
  friend class PlaybackRun;
  // Starts a worker; REQUIRES: mu_ held, is_running just set by the caller.
  void launch_worker_locked(bool resume_mode, std::thread& previous);
  bool stop_requested();

  BridgeEnv env_;
  std::mutex mu_;
  std::condition_variable worker_done_;
  DeviceState state_;
  std::thread playback_thread_;
  Wakeup wake_;  // cuts a row's wait short when a stop or pause is requested
};

// Rounds half to even to one decimal, as the progress figure is reported.
double round_one_decimal(double value);

}  // namespace pemf::server
