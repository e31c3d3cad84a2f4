/*
 * Builds the playback command lists the VX118C runs after storage. H and P are combined into the
 * start list and H alone is the stop list. Each command is a purge, a command write, an echo read
 * after a delay and, for P and T, the field characters followed by a 'Z' read. Start and stop
 * lists are renumbered here. T lists keep op_num 0 and must be renumbered by the caller.
 */
#include "family_vx118c/playback.h"

#include "family_vx118c/encoders.h"
#include "link/builders.h"

namespace pemf::vx118c {
namespace {

std::u32string ascii(const std::string& s) { return std::u32string(s.begin(), s.end()); }

}  // namespace

// wait_delay is the delay before the SET_TIMEOUTS that precedes the 'X' read.
OpList generate_h_command_ops(int stage, int64_t echo_delay, int64_t wait_delay) {
  return {make_purge_op(0, stage),
          make_write_op('H', std::nullopt, 0, stage),
          make_set_timeouts_op(1, stage, 500),
          make_read_op('H', std::nullopt, echo_delay, stage),
          make_set_timeouts_op(wait_delay, stage, 500),
          make_read_op('X', std::nullopt, 0, stage)};
}

OpList generate_p_command_ops(const std::string& polarity, int64_t current_ua, int stage,
                              int64_t echo_delay) {
  // 4 command records, 15 for the four P characters and 2 for the 'Z' read make 21.
  OpList ops = {make_purge_op(2, stage), make_write_op('P', std::nullopt, 0, stage),
                make_set_timeouts_op(0, stage, 500),
                make_read_op('P', std::nullopt, echo_delay, stage)};
  append(ops, generate_data_ops(ascii(encode_polarity_current(polarity, current_ua)), 0, stage,
                                true, 500));
  ops.push_back(make_set_timeouts_op(0, stage, 500));
  ops.push_back(make_read_op('Z', std::nullopt, 0, stage));
  return ops;
}

OpList generate_t_command_ops(const FrequencyRow& row, int stage, int64_t echo_delay) {
  // The row is encoded before any record is built, so an overflowing row throws with nothing
  // returned.
  const std::string text = encode_frequency_row(row.frequencies, static_cast<double>(row.duration));
  OpList ops = {make_purge_op(1, stage), make_write_op('T', std::nullopt, 0, stage),
                make_set_timeouts_op(1, stage, 10000),
                make_read_op('T', std::nullopt, echo_delay, stage)};
  append(ops, generate_data_ops(ascii(text), 0, stage, true, 500));
  ops.push_back(make_set_timeouts_op(0, stage, 500));
  ops.push_back(make_read_op('Z', std::nullopt, 0, stage));
  return ops;
}

OpList generate_start_ops(const std::string& polarity, int64_t current_ua) {
  // The 6 H records and the 21 P records make 27, numbered 0-26, all in stage 3.
  OpList ops = generate_h_command_ops(3, 364, 3001);
  append(ops, generate_p_command_ops(polarity, current_ua, 3, 365));
  renumber(ops);
  return ops;
}

OpList generate_stop_ops() {
  OpList ops = generate_h_command_ops(4, 364, 3001);
  renumber(ops);
  return ops;
}

}  // namespace pemf::vx118c
