/*
 * Lists the system's serial ports through libserialport and picks the likely device port in two
 * passes: a path match first, then a description match.
 */
#include "link/discovery.h"

#include <libserialport.h>

#include <algorithm>
#include <memory>

namespace pemf {

std::vector<PortInfo> list_ports() {
  std::vector<PortInfo> out;
  sp_port** raw = nullptr;
  if (sp_list_ports(&raw) != SP_OK || raw == nullptr) return out;
  // The list is freed on every return path, including an exception from push_back.
  std::unique_ptr<sp_port*, decltype(&sp_free_port_list)> ports(raw, &sp_free_port_list);
  for (sp_port** p = raw; *p != nullptr; ++p) {
    PortInfo info;
    if (const char* name = sp_get_port_name(*p)) info.device = name;
    if (const char* desc = sp_get_port_description(*p)) info.description = desc;
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<std::string> choose_device_port(const std::vector<PortInfo>& ports) {
  // The path pass finishes over all ports before any description is checked, so a later path match
  // beats an earlier description match.
  for (const auto& p : ports) {
    if (p.device.find("/dev/tty.usb") != std::string::npos ||
        p.device.find("/dev/cu.usb") != std::string::npos)
      return p.device;
  }
  for (const auto& p : ports) {
    std::string d = p.description.value_or("");
    // Lower-casing makes only the description rule case-insensitive; the cast avoids passing a
    // negative char to tolower.
    std::transform(d.begin(), d.end(), d.begin(), [](unsigned char c) { return std::tolower(c); });
    if (d.find("usb") != std::string::npos || d.find("serial") != std::string::npos)
      return p.device;
  }
  return std::nullopt;
}

std::optional<std::string> find_device_port() { return choose_device_port(list_ports()); }

}  // namespace pemf
