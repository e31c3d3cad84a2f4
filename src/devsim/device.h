// A simulated TQ40 or VX118C on a pseudo-terminal: it echoes every byte and answers
// the command letters as the devices do (Q, Y, I, i, j, R, P, W..V, H, T), paced at
// 19200 baud. It decodes and remembers what it was told to store and play, so tests
// can check that the device holds exactly what was sent. Fault switches make it
// silent, drop the DEL after the readback, unplug after N received bytes, answer
// with garbage, or send echoes late.
// Thread-safety: all public methods may be called from any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/console.h"

namespace pemf::devsim {

enum class Family { kTq40, kVx118c };

struct Faults {
  bool silent = false;                 // sends nothing at all
  bool no_del_after_j = false;         // readback reply without its DEL and 'Z'
  std::optional<size_t> unplug_after;  // closes its end after this many received bytes
  bool garbage = false;                // every answer byte (not the echoes) is replaced by noise
  int echo_delay_ms = 0;               // echoes leave this late
};

struct Options {
  Family family = Family::kVx118c;
  std::string serial = "SIM00001";       // 8 characters (bytes) sent after the family letter
  double byte_ms = 10.0 / 19200 * 1000;  // wire time of a byte, each way
  int h_answer_ms = 3000;                // delay of 'X' after the echo of H
  int answer_delay_ms = 2;               // device processing time before a 'Z' answer
  std::string link_path;                 // when set, a symlink to the device end
  std::string y_prefix;                  // bytes sent before the family letter in the Y reply
  Faults faults;
};

struct Row {
  std::vector<double> frequencies;  // Hz; VX118C 0.0 stands for the C350 field
  int64_t seconds = 0;
  std::string raw;
};

// What the device holds after a storage exchange.
struct Stored {
  std::string name_field;      // I data as received (bytes)
  std::string name;            // decoded name (UTF-8): TQ40 unshifted, VX118C ID without prefix
  bool compiled_mark = false;  // VX118C ID string began with " *"
  std::string flash;           // i data up to (not including) DEL, as bytes
  std::string repeats_field;   // R data
  std::string pc_field;        // P data (VX118C)
  std::vector<Row> rows;       // W data, decoded
  int storage_commands = 0;    // number of completed W..V exchanges
};

class SimulatedDevice {
 public:
  explicit SimulatedDevice(Options options, Console* console = nullptr);
  ~SimulatedDevice();
  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;

  // Path of the device end (the link path when one was asked for).
  std::string path();
  std::string pty_path();

  Stored stored();
  std::vector<Row> played();  // rows received by T commands, in order
  bool in_playback();         // toggled by each H
  int h_commands();
  size_t bytes_received();

  void set_faults(const Faults& faults);
  void unplug();  // closes its end of the line: the bridge's port fails
  void replug();  // a fresh line (new pseudo-terminal); the link path follows it

  // Decoders, shared with the tool's output.
  static Row decode_row(const std::string& raw, Family family);
  static std::string describe(const Stored& s, Family family);

 private:
  void run();
  void open_pty();
  void close_pty();
  void on_byte(uint8_t b, double now_ms);
  void send(const std::string& bytes, double delay_ms, bool is_echo);
  void finish_command();
  double now_ms() const;

  Options opt_;
  Console* console_;
  std::mutex mu_;
  int master_ = -1;
  int hold_ = -1;  // a slave descriptor kept open so the line survives the bridge closing it
  int wake_[2] = {-1, -1};
  std::string pty_path_;
  std::atomic<bool> stop_{false};
  std::thread thread_;

  // Protocol state (under mu_).
  enum class Mode { kIdle, kI, kFlash, kR, kP, kW, kT } mode_ = Mode::kIdle;
  std::string collect_;
  Stored stored_;
  std::vector<Row> played_;
  bool playback_ = false;
  int h_count_ = 0;
  size_t received_ = 0;
  uint32_t noise_ = 12345;
  struct Out {
    double due_ms;
    uint8_t byte;
  };
  std::vector<Out> out_;    // kept sorted by due time
  double last_due_ms_ = 0;  // when the last queued byte is fully on the bridge's side
  double rx_done_ms_ = 0;   // when the byte being handled had fully arrived here
};

}  // namespace pemf::devsim
