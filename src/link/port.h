// The serial port seam. A Port is one open serial line; the port layer functions
// below take a possibly absent handle (nullptr) and then touch nothing: reads yield
// no byte and writes report 0 bytes. Errors of the line (removed adapter,
// input/output error, a refused setting) throw PortError.
// Thread-safety: a Port is driven by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pemf {

class PortError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Port {
 public:
  virtual ~Port() = default;
  // Sends all of `bytes`; returns the count written.
  virtual size_t write(const std::vector<uint8_t>& bytes) = 0;
  // Returns when `count` bytes have arrived or `timeout_ms` has passed.
  virtual std::vector<uint8_t> read(size_t count, double timeout_ms) = 0;
  // Discards the input buffer, then the output buffer.
  virtual void purge() = 0;
  virtual void set_baud_rate(int64_t baud) = 0;
  virtual void set_rts(bool on) = 0;
  virtual void set_dtr(bool on) = 0;

  // The read timeout, which outlives a step and a list: 500 ms after opening.
  double read_timeout_ms() const { return read_timeout_ms_; }
  void set_read_timeout_ms(double ms) { read_timeout_ms_ = ms; }

 private:
  double read_timeout_ms_ = 500;
};

using PortPtr = std::unique_ptr<Port>;

// Who else may have the port open: the bridge shares a port with itself
// (kShared); a one-off tool takes it alone (kExclusive), and so cannot open a port a
// running bridge holds, nor can the bridge open one while the tool uses it.
enum class PortSharing { kShared, kExclusive };

// Opens `path` at 19200 baud, 8N1, no flow control, 0.5 s read timeout.
// Throws PortError with the reason when the port cannot be opened.
PortPtr open_port_raw(const std::string& path, PortSharing sharing = PortSharing::kShared);
// Closes and releases a present port; never fails.
void close_port(PortPtr& port);

void set_windows_timeout(Port* port, int64_t timeout_value, double read_total_ms = 500);
void purge_comm(Port* port, int flags = 0);
size_t write_bytes(Port* port, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_bytes(Port* port, size_t count);
// One byte, or none unless exactly one byte came back.
std::optional<uint8_t> read_byte(Port* port);

}  // namespace pemf
