// A serial port as a POSIX termios descriptor: the same on Linux and macOS, on USB
// adapters and on pseudo-terminals. Reads are bounded by poll(); a line without
// modem-control lines (a pseudo-terminal) accepts RTS/DTR changes as no-ops.
#pragma once

#include <string>

#include "link/port.h"

namespace pemf {

class TermiosPort final : public Port {
 public:
  // Takes an advisory lock (flock) of the given sharing on the device.
  // Throws PortError("Could not open {path}: {reason}").
  static PortPtr open(const std::string& path, PortSharing sharing = PortSharing::kShared);
  // Takes ownership of an open descriptor already set raw.
  explicit TermiosPort(int fd) : fd_(fd) {}
  ~TermiosPort() override;
  TermiosPort(const TermiosPort&) = delete;
  TermiosPort& operator=(const TermiosPort&) = delete;

  size_t write(const std::vector<uint8_t>& bytes) override;
  std::vector<uint8_t> read(size_t count, double timeout_ms) override;
  void purge() override;
  void set_baud_rate(int64_t baud) override;
  void set_rts(bool on) override;
  void set_dtr(bool on) override;

 private:
  void set_modem_line(int line, bool on);
  int fd_;
};

// Raw 8N1 with no flow control, reads returning at once; used for both ends of a
// simulated line as well. Returns false (errno set) on failure.
bool make_raw(int fd, int64_t baud);

}  // namespace pemf
