// VX118C playback command lists: H (playback mode), P (polarity/current) and T
// (play one row). Pure; run with execute_ops_list_vx118c. SET_TIMEOUTS carry
// read_total 500, except the one before the T echo (10000).
#pragma once

#include <string>

#include "link/operation.h"
#include "link/values.h"

namespace pemf::vx118c {

OpList generate_h_command_ops(int stage = 3, int64_t echo_delay = 364, int64_t wait_delay = 3001);
OpList generate_p_command_ops(const std::string& polarity, int64_t current_ua, int stage = 3,
                              int64_t echo_delay = 365);  // 21 records
// 197 records; throws "Row should be 48 chars, got {n}" when the row does not encode.
OpList generate_t_command_ops(const FrequencyRow& row, int stage = 3, int64_t echo_delay = 652);
OpList generate_start_ops(const std::string& polarity = "A", int64_t current_ua = 100);  // 0-26
OpList generate_stop_ops();  // stage 4, 0-5

}  // namespace pemf::vx118c
