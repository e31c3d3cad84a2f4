// Builders of generated operation records. Every record gets op_num 0 (the list's
// producer renumbers) and stage 2 unless told otherwise. `read_total` is the value
// written into SET_TIMEOUTS records: absent for TQ40 (no field), 500 for VX118C.
#pragma once

#include <optional>
#include <string>

#include "link/operation.h"

namespace pemf {

Operation make_write_op(int64_t value, std::optional<std::string> ch = std::nullopt,
                        int64_t delay = 0, int stage = 2);
Operation make_set_timeouts_op(int64_t delay = 0, int stage = 2,
                               std::optional<int64_t> read_total = std::nullopt);
Operation make_read_op(int64_t value, std::optional<std::string> ch = std::nullopt,
                       int64_t delay = 16, int stage = 2);
Operation make_purge_op(int64_t delay = 0, int stage = 2);

// WRITE, SET_TIMEOUTS, READ (the echo), PURGE.
OpList generate_byte_cycle(int64_t byte_value, int64_t first_byte_delay = 0,
                           int64_t read_delay = 16, int stage = 2,
                           std::optional<int64_t> read_total = std::nullopt);

// One byte cycle per code point; `first_byte_delay` lands on the first WRITE only.
// With `skip_final_purge` the last character's PURGE is left out. A code point above
// 255 still yields records; its WRITE fails when performed.
OpList generate_data_ops(const std::u32string& data, int64_t first_byte_delay = 0, int stage = 2,
                         bool skip_final_purge = false,
                         std::optional<int64_t> read_total = std::nullopt);

// Appends `more` to `ops`.
void append(OpList& ops, const OpList& more);

}  // namespace pemf
