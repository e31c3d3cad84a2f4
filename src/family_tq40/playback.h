// TQ40 playback command lists: H (enter/leave playback mode) and T (play one row).
// Pure; run with execute_ops_list_tq40.
#pragma once

#include "link/operation.h"
#include "link/values.h"

namespace pemf::tq40 {

// PURGE; WRITE 'H'; SET_TIMEOUTS 1 ms; READ 'H' echo_delay; SET_TIMEOUTS wait_delay; READ 'X'.
OpList generate_h_command_ops(int stage, int64_t echo_delay = 103, int64_t wait_delay = 3006);
OpList generate_start_ops();  // stage 3, 103/3006 ms, numbered 0-5
OpList generate_stop_ops();   // stage 4, 48/3001 ms, numbered 0-5
// 150 records, op_num 0: the T command, 36 character cycles (PURGE first, READs at
// 15/16 ms alternately), then the 'Z' answer. Throws when the row does not encode.
OpList generate_t_command_ops(const FrequencyRow& row, int stage = 3, int64_t t_echo_delay = 52);

}  // namespace pemf::tq40
