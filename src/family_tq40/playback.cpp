/*
 * Builds the TQ40 playback operation lists. H enters or leaves playback, and start and stop differ
 * only in stage and delays. T plays one encoded row one character at a time, each character echoed
 * back. Lists come out with op_num 0 and must be renumbered before running when position numbers
 * are wanted.
 */
#include "family_tq40/playback.h"

#include "family_tq40/encoders.h"
#include "link/builders.h"

namespace pemf::tq40 {

// The first argument of each make_* call is the delay before that step. After the 'H' echo, the
// timeouts are set with wait_delay before reading the 'X' answer.
OpList generate_h_command_ops(int stage, int64_t echo_delay, int64_t wait_delay) {
  return {make_purge_op(0, stage),
          make_write_op('H', std::nullopt, 0, stage),
          make_set_timeouts_op(1, stage),
          make_read_op('H', std::nullopt, echo_delay, stage),
          make_set_timeouts_op(wait_delay, stage),
          make_read_op('X', std::nullopt, 0, stage)};
}

OpList generate_start_ops() {
  OpList ops = generate_h_command_ops(3, 103, 3006);
  renumber(ops);
  return ops;
}

OpList generate_stop_ops() {
  OpList ops = generate_h_command_ops(4, 48, 3001);
  renumber(ops);
  return ops;
}

OpList generate_t_command_ops(const FrequencyRow& row, int stage, int64_t t_echo_delay) {
  // Throws std::invalid_argument before any operation is built when a field overflows the
  // 36-character row.
  const std::string text = encode_frequency_row(row.frequencies, static_cast<double>(row.duration));
  OpList ops = {make_purge_op(5, stage), make_write_op('T', std::nullopt, 0, stage),
                make_set_timeouts_op(0, stage),
                make_read_op('T', std::nullopt, t_echo_delay, stage)};
  // Four records per character on top of four header records and two trailer records gives 4 + 36
  // * 4 + 2 = 150. The delays add up to 5 + 52 + 18 * 15 + 18 * 16 = 615 ms.
  for (size_t k = 0; k < text.size(); ++k) {
    // The cast through unsigned char keeps byte values non-negative in the int64 value.
    const int64_t v = static_cast<unsigned char>(text[k]);
    ops.push_back(make_purge_op(0, stage));
    ops.push_back(make_write_op(v, std::nullopt, 0, stage));
    ops.push_back(make_set_timeouts_op(0, stage));
    ops.push_back(make_read_op(v, std::nullopt, k % 2 == 0 ? 15 : 16, stage));
  }
  ops.push_back(make_set_timeouts_op(0, stage));
  ops.push_back(make_read_op('Z', std::nullopt, 0, stage));
  return ops;
}

}  // namespace pemf::tq40
