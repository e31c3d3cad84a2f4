// Device identification: the 60-step identification table and the scan of the
// device's reply to Y for a family letter and the 8-character serial number.
#pragma once

#include <optional>
#include <string>

#include "link/operation.h"
#include "link/runner.h"

namespace pemf {

// The identification table, op_num 0..59, no stage.
const OpList& stage1_init_ops();
inline const OpList& STAGE1_INIT_OPS = stage1_init_ops();

struct DeviceId {
  std::string device_type;    // "TQ40" or "VX118C"
  std::string serial_number;  // 0..8 characters, one byte each (Latin-1)
};

// Runs the table under the init policy, then scans at most 15 reply bytes: K or F
// gives TQ40, H gives VX118C; E, A and G are skipped with their 9 following bytes.
// Returns none when no family was recognised or a table step failed (after printing
// "  Error at op {op_num}: {error}"). Port errors during the scan propagate.
std::optional<DeviceId> detect_device(Port* port, Env& env);

}  // namespace pemf
