/*
 * Makes the four kinds of operation record and combines them into per-byte cycles and multi-byte
 * runs. Every record starts with op_num 0, so whoever assembles a list must renumber it.
 */
#include "link/builders.h"

namespace pemf {

Operation make_write_op(int64_t value, std::optional<std::string> ch, int64_t delay, int stage) {
  Operation op;
  op.stage = stage;
  op.op_num = 0;
  op.action = "WRITE";
  op.value = value;
  // Without an explicit ch the display text comes from display_char, e.g. 72 gives "H" and 127
  // gives "[7F]".
  op.ch = ch ? std::move(*ch) : display_char(value);
  op.delay_before_ms = delay;
  return op;
}

Operation make_set_timeouts_op(int64_t delay, int stage, std::optional<int64_t> read_total) {
  Operation op;
  op.stage = stage;
  op.op_num = 0;
  op.action = "SET_TIMEOUTS";
  op.timeout = kTimeoutField;
  // Left absent when not given, so the record carries no read total at all.
  op.read_total = read_total;
  op.delay_before_ms = delay;
  return op;
}

Operation make_read_op(int64_t value, std::optional<std::string> ch, int64_t delay, int stage) {
  // Built from a WRITE so value, ch, delay and stage match exactly; only the action changes.
  Operation op = make_write_op(value, std::move(ch), delay, stage);
  op.action = "READ";
  return op;
}

Operation make_purge_op(int64_t delay, int stage) {
  Operation op;
  op.stage = stage;
  op.op_num = 0;
  op.action = "PURGE";
  op.delay_before_ms = delay;
  return op;
}

OpList generate_byte_cycle(int64_t byte_value, int64_t first_byte_delay, int64_t read_delay,
                           int stage, std::optional<int64_t> read_total) {
  // Computed once so the WRITE and its READ show the same text.
  const std::string c = display_char(byte_value);
  return {make_write_op(byte_value, c, first_byte_delay, stage),
          make_set_timeouts_op(0, stage, read_total),
          make_read_op(byte_value, c, read_delay, stage), make_purge_op(0, stage)};
}

OpList generate_data_ops(const std::u32string& data, int64_t first_byte_delay, int stage,
                         bool skip_final_purge, std::optional<int64_t> read_total) {
  OpList ops;
  ops.reserve(data.size() * 4);
  // Example: "AB" with first delay 285 and skip_final_purge gives WRITE(285), SET_TIMEOUTS,
  // READ(16), PURGE, WRITE(0), SET_TIMEOUTS, READ(16), seven records. Empty input skips the loop
  // and returns an empty list.
  for (size_t i = 0; i < data.size(); ++i) {
    const int64_t v = static_cast<int64_t>(data[i]);
    const int64_t delay = i == 0 ? first_byte_delay : 0;
    OpList cycle = generate_byte_cycle(v, delay, 16, stage, read_total);
    if (skip_final_purge && i + 1 == data.size()) cycle.pop_back();
    append(ops, cycle);
  }
  return ops;
}

void append(OpList& ops, const OpList& more) { ops.insert(ops.end(), more.begin(), more.end()); }

}  // namespace pemf
