// Serial port enumeration (libserialport) and the choice of the likely device port.
// Enumerating opens no port.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pemf {

struct PortInfo {
  std::string device;
  std::optional<std::string> description;
};

// The ports the system reports, in its order; empty when enumeration fails.
std::vector<PortInfo> list_ports();

// First port whose path contains "/dev/tty.usb" or "/dev/cu.usb"; else the first whose
// description, lower-cased, contains "usb" or "serial"; else none. A machine's own
// console ports ("ttyS0" and the like, described by their bare name) never match.
std::optional<std::string> choose_device_port(const std::vector<PortInfo>& ports);

std::optional<std::string> find_device_port();

}  // namespace pemf
