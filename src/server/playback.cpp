// The playback controller: the start, stop, pause and resume requests and the
// playback worker, one thread per run.
#include "family_tq40/playback.h"

#include <stdexcept>

#include "family_vx118c/playback.h"
#include "link/runner.h"
#include "server/state.h"

namespace pemf::server {

// One run's command sequence, shared by both families: start operations, a T
// command and a wait per row, the stop operations.
class PlaybackRun {
 public:
  // The family-specific pieces of a run: the first console line, the start operations, a builder
  // of each row's operations, a builder of the stop operations, and the function that sends an
  // operation list and reports success.
  struct Commands {
    std::string first_line;
    OpList start;
    std::function<OpList(const FrequencyRow&)> row_ops;
    std::function<OpList()> stop_ops;
    bool (*runner)(Port*, const OpList&, Env&);
  };

  // env_ is built from the bridge's clock and console and handed to every runner call.
  PlaybackRun(Bridge& bridge, Port* port)
      : b_(bridge), port_(port), env_{b_.env_.clock, b_.env_.console} {}

  // Plays rows from start_index (0-based) to the end. A stop or pause breaks the loop; a failed
  // start or row throws.
  void run(const std::vector<FrequencyRow>& rows, size_t start_index, const Commands& c) {
    Console& out = b_.env_.console;
    out.line(c.first_line);
    // A failed start throws before any row, so the stop operations are not sent.
    if (!c.runner(port_, c.start, env_)) throw std::runtime_error("Failed to enter playback mode");
    out.line("Starting T command loop from row " + std::to_string(start_index + 1) + "...");
    for (size_t i = start_index; i < rows.size(); ++i) {
      const std::string row_no = std::to_string(i + 1);
      // Checked before each row, so a stop that arrived between rows skips the next row entirely.
      if (take_stop(i)) {
        out.line("Stop requested at row " + row_no);
        break;
      }
      // current_row is 1-based and is what pause_device reports.
      b_.with_state([&](DeviceState& s) { s.current_row = static_cast<int64_t>(i + 1); });
      const FrequencyRow& row = rows[i];
      out.line("Row " + row_no + "/" + std::to_string(rows.size()) +
               ": duration=" + std::to_string(row.duration) + "min");
      OpList ops = c.row_ops(row);
      renumber(ops);
      if (!c.runner(port_, ops, env_))
        throw std::runtime_error("T command failed for row " + row_no);
      // wait_row returns early on a stop, which the next line then sees, so a stopped row never
      // logs "complete".
      wait_row(i, row.duration);
      if (b_.stop_requested()) break;
      out.line("  Row " + row_no + " complete");
    }
    out.line("Sending H command (stop)...");
    // Sent after a normal end and after a stop, with its result ignored; an exception above skips
    // it.
    c.runner(port_, c.stop_ops(), env_);
  }

 private:
  // True when a stop was requested; records the row at which it was observed.
  bool take_stop(size_t i) {
    // A pause also sets stop_requested, so this records paused_at_row for pauses too. For example,
    // a pause during the third row (i = 2) records 3, and a resume plays that row again from its
    // beginning.
    return b_.with_state([&](DeviceState& s) {
      if (s.stop_requested) s.paused_at_row = static_cast<int64_t>(i + 1);
      return s.stop_requested;
    });
  }

  // Counts whole seconds against deadlines from the row's start, so the wait does not
  // drift, and wakes at once when a stop or pause is requested.
  void wait_row(size_t i, int64_t minutes) {
    Console& out = b_.env_.console;
    // Example: 2 minutes give 120 seconds and one "1 minutes remaining..." line at 60 seconds
    // elapsed; 0 minutes skip the loop.
    const int64_t wait = minutes * 60;
    out.line("  Waiting " + std::to_string(minutes) + " minutes (" + std::to_string(wait) +
             " seconds)...");
    const TimePoint row_start = b_.env_.clock.now();
    int64_t s = 0;
    while (s < wait) {
      if (take_stop(i)) {
        out.line("Stop requested during wait at row " + std::to_string(i + 1) + ", " +
                 std::to_string(s) + "s elapsed");
        return;
      }
      // Each second's deadline is measured from row_start, so time spent logging does not add up.
      // A true return means the worker was woken early: the loop re-checks take_stop, and that
      // second is not counted.
      if (b_.env_.clock.sleep_until(row_start + std::chrono::seconds(s + 1), b_.wake_)) continue;
      // start_device resets elapsed_seconds; resume_device does not, so the count carries across a
      // pause.
      b_.with_state([](DeviceState& st) { ++st.elapsed_seconds; });
      ++s;
      const int64_t remaining = wait - s;
      if (remaining > 0 && remaining % 60 == 0)
        out.line("    " + std::to_string(remaining / 60) + " minutes remaining...");
    }
  }

  Bridge& b_;
  Port* port_;
  Env env_;
};

Bridge::Bridge(BridgeEnv env) : env_(std::move(env)) {
  // With no finder given, find_port returns empty, so resume_device answers "No device found"
  // instead of calling an empty function.
  if (!env_.find_port) env_.find_port = [] { return std::optional<std::string>(); };
}

// Stops a running playback and waits up to 10 seconds for its worker.
Bridge::~Bridge() { shutdown(std::chrono::seconds(10)); }

// Takes mu_, so it must not be called while mu_ is held.
bool Bridge::stop_requested() {
  std::lock_guard<std::mutex> lock(mu_);
  return state_.stop_requested;
}

// The caller holds mu_. The old thread is moved out so the caller can join it after unlocking;
// assigning over a joinable std::thread would terminate the program.
void Bridge::launch_worker_locked(bool resume_mode, std::thread& previous) {
  previous = std::move(playback_thread_);
  playback_thread_ = std::thread([this, resume_mode] { run_playback_thread(resume_mode); });
}

Answer Bridge::start_device() {
  std::thread previous;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!state_.is_loaded) return error_answer(400, "No treatment loaded");
    // Because the checks run in this order, a bridge that is already running answers "Already
    // running" even while a store is in progress.
    if (state_.is_running || state_.resume_pending) return error_answer(400, "Already running");
    if (state_.store_in_progress) return error_answer(409, "Device busy: a store is in progress");
    state_.is_running = true;
    state_.stop_requested = false;
    state_.current_row = 0;
    state_.elapsed_seconds = 0;
    state_.paused = false;
    // Clears a signal left by an earlier stop or pause, so it does not cut the new run's first
    // wait short.
    wake_.reset();
    launch_worker_locked(false, previous);
  }
  // Joined outside the lock, so other requests are not held up meanwhile.
  if (previous.joinable()) previous.join();  // an earlier worker, already past its final reset
  nlohmann::ordered_json body;
  body["success"] = true;
  body["message"] = "Playback started";
  return ok_answer(body);
}

Answer Bridge::stop_device() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!state_.is_running) return error_answer(400, "Not running");
  // Only flags the stop and wakes the worker; this answer comes before the stop operations are
  // sent.
  state_.stop_requested = true;
  wake_.signal();
  nlohmann::ordered_json body;
  body["success"] = true;
  body["message"] = "Stop requested";
  return ok_answer(body);
}

Answer Bridge::pause_device() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!state_.is_running) return error_answer(400, "Not running");
  // A pause is a stop with paused set; the worker records paused_at_row, and resume_device
  // restarts from there.
  state_.stop_requested = true;
  state_.paused = true;
  wake_.signal();
  nlohmann::ordered_json body;
  body["success"] = true;
  body["message"] = "Pause requested";
  // Reports current_row, the row playing when the pause was requested.
  body["paused_at_row"] = state_.current_row;
  return ok_answer(body);
}

Answer Bridge::resume_device() {
  std::optional<std::string> path;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!state_.paused) return error_answer(400, "Not paused");
    if (state_.is_running || state_.resume_pending) return error_answer(400, "Already running");
    if (state_.store_in_progress) return error_answer(409, "Device busy: a store is in progress");
    state_.resume_pending = true;  // no second worker may start while the port opens
    // An empty port_name counts as none, so discovery runs.
    if (state_.port_name && !state_.port_name->empty()) path = state_.port_name;
  }
  const auto release = [&] { with_state([](DeviceState& s) { s.resume_pending = false; }); };
  // The port is found and opened outside the lock. resume_pending keeps start and resume out
  // meanwhile, and every failure path clears it.
  if (!path) path = env_.find_port();
  if (!path) {
    release();
    return error_answer(400, "No device found");
  }
  PortPtr port;
  try {
    port = env_.open_port(*path);
  } catch (const std::exception& e) {
    release();
    return error_answer(500, std::string("Failed to connect: ") + e.what());
  }
  PortPtr replaced;
  std::thread previous;
  int64_t row = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    replaced = std::move(state_.handle);
    state_.handle = std::move(port);
    state_.connected = true;
    state_.is_running = true;
    state_.stop_requested = false;
    state_.resume_pending = false;
    // paused_at_row as the paused run recorded it; it is 0 if the pause came before any row.
    row = state_.paused_at_row;
    wake_.reset();
    launch_worker_locked(true, previous);
  }
  close_port(replaced);  // the port of a store made while paused
  if (previous.joinable()) previous.join();
  nlohmann::ordered_json body;
  body["success"] = true;
  body["message"] = "Resuming from row " + std::to_string(row);
  return ok_answer(body);
}

// Returns whether the worker finished within limit; with no run in progress, the wait ends at
// once.
bool Bridge::shutdown(std::chrono::milliseconds limit) {
  std::thread worker;
  bool done;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (state_.is_running) {
      state_.stop_requested = true;
      wake_.signal();
    }
    done = worker_done_.wait_for(lock, limit, [&] { return !state_.is_running; });
    worker = std::move(playback_thread_);
  }
  // A second call finds playback_thread_ already moved out.
  if (!worker.joinable()) return done;
  if (done) {
    worker.join();
  } else {
    worker.detach();  // a worker stuck in serial I/O past the limit; the process is ending
  }
  return done;
}

void Bridge::run_playback_thread(bool resume_mode) {
  Console& out = env_.console;
  PortPtr port;
  std::string type;
  std::vector<FrequencyRow> rows;
  std::optional<vx118c::TreatmentRecord> record;
  size_t start_index = 0;
  bool resumed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The worker takes the port out of the shared state for the run and copies the rows and
    // record, so requests may change the state while it plays.
    port = std::move(state_.handle);
    type = state_.device_type.value_or("");
    rows = state_.frequency_rows;
    record = state_.treatment;
    // A resume uses the paused position only if paused is still set; every start, and a resume
    // without it, begins at row 1. For example, paused_at_row 3 gives start_index 2.
    if (resume_mode && state_.paused) {
      // A pause observed before any row leaves position 0; the run then starts at row 1.
      start_index = state_.paused_at_row > 0 ? static_cast<size_t>(state_.paused_at_row - 1) : 0;
      state_.paused = false;
      resumed = true;
    } else {
      state_.paused_at_row = 0;
    }
  }
  if (resumed) out.line("Resuming from row " + std::to_string(start_index + 1));
  try {
    out.line(std::string("\n=== ") + (resume_mode ? "RESUMING" : "STARTING") + " PLAYBACK (" +
             type + ") ===");
    PlaybackRun run(*this, port.get());
    if (type == "TQ40") {
      run.run(rows, start_index,
              {"Sending H command (enter playback)...", tq40::generate_start_ops(),
               [](const FrequencyRow& r) { return tq40::generate_t_command_ops(r, 3); },
               [] { return tq40::generate_stop_ops(); }, execute_ops_list_tq40});
    } else if (type == "VX118C") {
      if (!record || !record->polarity)
        throw std::runtime_error("No VX118C treatment record is held");
      const std::string polarity = *record->polarity;
      const int64_t current = repeat_integer(record->current);
      run.run(rows, start_index,
              {"Sending start sequence (H + P, polarity=" + polarity +
                   ", current=" + std::to_string(current) +
                   "\xC2\xB5"
                   "A)...",
               vx118c::generate_start_ops(polarity, current),
               [](const FrequencyRow& r) { return vx118c::generate_t_command_ops(r, 3); },
               [] { return vx118c::generate_stop_ops(); }, execute_ops_list_vx118c});
    } else {
      throw std::runtime_error("Unknown device type: " + type);
    }
    // Only pause_device sets paused, so a plain stop or a full run reports COMPLETE.
    const auto paused = with_state([](DeviceState& s) {
      return s.paused ? std::optional<int64_t>(s.paused_at_row) : std::nullopt;
    });
    out.line(paused ? "=== PLAYBACK PAUSED AT ROW " + std::to_string(*paused) + " ==="
                    : std::string("=== PLAYBACK COMPLETE ==="));
  } catch (const std::exception& e) {
    out.line(std::string("Playback error: ") + e.what());
    out.trace(std::string("playback worker (") + type + "): " + e.what());
  }
  // Only a worker that held a port clears the state's handle and connected. A handle found there
  // now was stored during the run, and it is closed outside the lock.
  const bool had_port = port != nullptr;
  close_port(port);
  PortPtr stray;
  {
    std::lock_guard<std::mutex> lock(mu_);
    state_.is_running = false;
    state_.stop_requested = false;
    // Every run ends unloaded, a pause included: a new start needs a new store, while resume
    // checks only paused and reuses the held rows.
    state_.is_loaded = false;
    if (had_port) {
      stray = std::move(state_.handle);
      state_.connected = false;
    }
  }
  close_port(stray);
  // Notified after the reset, so shutdown's predicate sees is_running false.
  worker_done_.notify_all();
}

}  // namespace pemf::server
