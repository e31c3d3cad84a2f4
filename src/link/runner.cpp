/*
 * Carries operation records out on a port. execute_operation sleeps a record's delay when the
 * policy honours it and then performs it through execute_operation_common; the list and stage
 * runners call it for each record in turn, stopping and printing at the first exception. The
 * VX118C stage runner also watches for the j command: after its marked WRITE, a READ that receives
 * 106 hands over to execute_j_command_response, and skip_to_after_j_response chooses where the run
 * resumes.
 */
#include "link/runner.h"

#include <exception>
#include <string>

namespace pemf {
namespace {

// The bytes of the readback exchange: DEL (127) ends the reply, 'Z' (90) follows it, and 'j' (106)
// is the command and its echo.
constexpr uint8_t kDel = 127;
constexpr uint8_t kZ = 90;
constexpr int64_t kJ = 106;

bool is(const Operation& op, const char* action) { return op.action && *op.action == action; }

std::string op_label(const Operation& op) {
  return op.op_num ? std::to_string(*op.op_num) : std::string("?");
}

void report(Env& env, const Operation& op, const std::exception& e) {
  env.console.line("Error at op " + op_label(op) + ": " + e.what());
}

// on_step runs only after a record succeeds; the failing record reports its op number and ends the
// list.
bool run_list(Policy policy, Port* port, const OpList& ops, Env& env) {
  for (const auto& op : ops) {
    try {
      execute_operation(policy, port, op, env);
    } catch (const std::exception& e) {
      report(env, op, e);
      return false;
    }
    if (env.on_step) env.on_step();
  }
  return true;
}

// Records without a stage never match any stage number.
std::vector<const Operation*> select_stage(int stage, const OpList& ops) {
  std::vector<const Operation*> out;
  for (const auto& op : ops)
    if (op.stage && *op.stage == stage) out.push_back(&op);
  return out;
}

}  // namespace

// Examples: a 100 ms delay is skipped under VX118C and 101 ms is slept; under init or TQ40 even 1
// ms is slept.
bool policy_honours(Policy policy, int64_t delay_ms) {
  return policy == Policy::kVx118c ? delay_ms > 100 : delay_ms > 0;
}

std::optional<uint8_t> execute_operation_common(Port* port, const Operation& op) {
  if (!op.action) throw std::invalid_argument("Operation has no action");
  const std::string& a = *op.action;
  if (a == "WRITE") {
    if (!op.value) throw std::invalid_argument("WRITE has no value");
    // The range check comes before the write, so an out-of-range value sends nothing.
    if (*op.value < 0 || *op.value > 255)
      throw std::invalid_argument("WRITE value " + std::to_string(*op.value) +
                                  " is not a byte (0 to 255)");
    write_bytes(port, {static_cast<uint8_t>(*op.value)});
  } else if (a == "READ") {
    return read_byte(port);
  } else if (a == "PURGE" || a == "IOCTL_SERIAL_INTERNAL_CANCEL_WAIT_WAKE") {
    purge_comm(port);
  } else if (a == "SET_TIMEOUTS") {
    set_windows_timeout(port, op.timeout.value_or(kTimeoutField),
                        static_cast<double>(op.read_total.value_or(500)));
  } else if (a == "SET_BAUD_RATE") {
    // An absent or zero value leaves the baud rate unchanged.
    if (port && op.value && *op.value != 0) port->set_baud_rate(*op.value);
  } else if (a == "SET_RTS" || a == "CLR_RTS") {
    if (port) port->set_rts(a == "SET_RTS");
  } else if (a == "SET_DTR" || a == "CLR_DTR") {
    if (port) port->set_dtr(a == "SET_DTR");
  }
  // GET_*, SET_LINE_CONTROL, SET_HANDFLOW, IOCTL_SERIAL_*_CHARS and unknown words are
  // accepted and do nothing.
  return std::nullopt;
}

std::optional<uint8_t> execute_operation(Policy policy, Port* port, const Operation& op, Env& env) {
  const int64_t delay = op.delay_before_ms.value_or(0);
  if (policy_honours(policy, delay)) env.clock.sleep_for(Millis(static_cast<double>(delay)));
  return execute_operation_common(port, op);
}

std::optional<uint8_t> execute_init_operation(Port* port, const Operation& op, Env& env) {
  return execute_operation(Policy::kInit, port, op, env);
}
std::optional<uint8_t> execute_operation_tq40(Port* port, const Operation& op, Env& env) {
  return execute_operation(Policy::kTq40, port, op, env);
}
std::optional<uint8_t> execute_operation_vx118c(Port* port, const Operation& op, Env& env) {
  return execute_operation(Policy::kVx118c, port, op, env);
}

bool execute_ops_list_tq40(Port* port, const OpList& ops, Env& env) {
  return run_list(Policy::kTq40, port, ops, env);
}
bool execute_ops_list_vx118c(Port* port, const OpList& ops, Env& env) {
  return run_list(Policy::kVx118c, port, ops, env);
}

bool execute_stage_tq40(Port* port, int stage, const OpList& ops, Env& env) {
  for (const Operation* op : select_stage(stage, ops)) {
    try {
      execute_operation_tq40(port, *op, env);
    } catch (const std::exception& e) {
      report(env, *op, e);
      return false;
    }
    if (env.on_step) env.on_step();
  }
  return true;
}

bool execute_stage_vx118c(Port* port, int stage, const OpList& ops, Env& env) {
  const auto selected = select_stage(stage, ops);
  // Armed by the marked WRITE of 106 and cleared by any READ that does not receive 106, so only
  // the READ straight after the j command can trigger the readback handling.
  bool waiting_for_j_echo = false;
  size_t i = 0;
  while (i < selected.size()) {
    const Operation& op = *selected[i];
    try {
      // Both the j_command mark and the value are required, so an unmarked data byte 106 never
      // arms the flag.
      if (is(op, "WRITE") && op.j_command && op.value == kJ) waiting_for_j_echo = true;
      const auto result = execute_operation_vx118c(port, op, env);
      // on_step runs before the readback check, so the READ that triggers the hand-over is counted
      // too.
      if (env.on_step) env.on_step();
      if (is(op, "READ") && waiting_for_j_echo && result == kJ) {
        waiting_for_j_echo = false;
        // The readback reply is read inside the try, so a port error there is reported against
        // this READ.
        if (!execute_j_command_response(port, env)) return false;
        i = skip_to_after_j_response(selected, i + 1);
        continue;
      }
      if (is(op, "READ")) waiting_for_j_echo = false;
    } catch (const std::exception& e) {
      report(env, op, e);
      return false;
    }
    ++i;
  }
  return true;
}

// Each read_byte waits up to the port's current read timeout, so the 2000 ms limit can be passed
// by up to one such wait before it is noticed.
bool execute_j_command_response(Port* port, Env& env) {
  const TimePoint start = env.clock.now();
  for (;;) {
    const auto byte = read_byte(port);
    if (byte == kDel) break;
    if (env.clock.now() - start > Millis(2000)) {
      env.console.line("  Timeout waiting for DEL");
      return false;
    }
    // Sleeps 1 ms only when nothing arrived, so bytes of a long reply are consumed without pauses.
    if (!byte) env.clock.sleep_for(Millis(1));
  }
  // The timeout is reset to 500 ms before the single read that must yield 'Z'.
  set_windows_timeout(port, kTimeoutField, 500);
  return read_byte(port) == kZ;
}

size_t skip_to_after_j_response(const std::vector<const Operation*>& stage_ops,
                                size_t current_idx) {
  // Starting at no less than 1 guarantees a previous record; for example, with records READ 90 at
  // index 7 and PURGE at index 8, the run resumes at the PURGE, index 8.
  for (size_t i = std::max<size_t>(current_idx, 1); i < stage_ops.size(); ++i) {
    const Operation& prev = *stage_ops[i - 1];
    if (is(*stage_ops[i], "PURGE") && is(prev, "READ") && prev.value == kZ) return i;
  }
  // Returning the size makes the stage runner end the stage without running any more records.
  return stage_ops.size();
}

}  // namespace pemf
