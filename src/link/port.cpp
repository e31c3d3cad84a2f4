/*
 * Implements the port layer functions over a Port, with POSIX termios ports as the only kind
 * opened; each function does nothing when the handle is null.
 */
#include "link/port.h"

#include "link/posix_port.h"

namespace pemf {

PortPtr open_port_raw(const std::string& path, PortSharing sharing) {
  return TermiosPort::open(path, sharing);
}

// Destroying the port closes the line; anything thrown meanwhile is swallowed so closing never
// fails.
void close_port(PortPtr& port) {
  try {
    port.reset();
  } catch (...) {
  }
}

void set_windows_timeout(Port* port, int64_t /*timeout_value*/, double read_total_ms) {
  if (port) port->set_read_timeout_ms(read_total_ms);
}

void purge_comm(Port* port, int /*flags*/) {
  if (port) port->purge();
}

size_t write_bytes(Port* port, const std::vector<uint8_t>& bytes) {
  return port ? port->write(bytes) : 0;
}

// Uses the port's stored read timeout, so a SET_TIMEOUTS from an earlier step keeps applying to
// later reads.
std::vector<uint8_t> read_bytes(Port* port, size_t count) {
  if (!port) return {};
  return port->read(count, port->read_timeout_ms());
}

std::optional<uint8_t> read_byte(Port* port) {
  const auto bytes = read_bytes(port, 1);
  if (bytes.size() != 1) return std::nullopt;
  return bytes[0];
}

}  // namespace pemf
