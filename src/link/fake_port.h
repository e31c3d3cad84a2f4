// A scripted port for unit tests of runners. Written bytes are logged; answers are
// scripted per written byte (`on_write`) or queued directly (`feed`). A read that
// finds nothing advances the attached ManualClock by the read timeout, as a real
// read would take that long. Fault switches make every call of one kind throw.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "link/fake_clock.h"
#include "link/port.h"

namespace pemf {

class FakePort final : public Port {
 public:
  explicit FakePort(ManualClock* clock = nullptr) : clock_(clock) {}

  size_t write(const std::vector<uint8_t>& bytes) override;
  std::vector<uint8_t> read(size_t count, double timeout_ms) override;
  void purge() override;
  void set_baud_rate(int64_t baud) override;
  void set_rts(bool on) override;
  void set_dtr(bool on) override;

  void feed(const std::string& bytes);
  void on_write(uint8_t byte, const std::string& answer) { answers_[byte] = answer; }
  bool echo = false;         // answer every written byte with itself first
  bool fail_writes = false;  // every write throws PortError("Input/output error")
  bool fail_reads = false;

  std::string written;              // every byte written, in order
  std::vector<std::string> events;  // "W 51", "R 51", "R -", "PURGE", "BAUD 9600", "RTS 1", ...
  std::vector<double> read_timeouts;

 private:
  ManualClock* clock_;
  std::deque<uint8_t> input_;
  std::map<uint8_t, std::string> answers_;
};

}  // namespace pemf
