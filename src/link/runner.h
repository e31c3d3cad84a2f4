// Executors and runners: carry operation lists out on a port under a timing policy.
// The runner replays and does not verify: READ results are never compared with the
// stored values (except by the VX118C readback handling), and an unanswered READ is
// not a failure. Only an error raised by a step fails a list; the runner then prints
// "Error at op {op_num}: {error}" and returns false. Runners take no locks; one
// thread drives a port at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "link/clock.h"
#include "link/console.h"
#include "link/operation.h"
#include "link/port.h"

namespace pemf {

// What a runner needs from the outside world.
struct Env {
  Clock& clock;
  Console& console;
  // Called after each performed record (progress display); may be empty.
  std::function<void()> on_step = {};
};

// Which stored delays are slept: init and TQ40 every delay above 0, VX118C only
// those above 100 ms. A delay not honoured is skipped entirely, never shortened.
enum class Policy { kInit, kTq40, kVx118c };

bool policy_honours(Policy policy, int64_t delay_ms);

// Performs the record's action; returns the byte a READ received, if any.
// Throws on a record without action, a WRITE whose value is missing or not a byte
// (nothing is sent), and on port errors.
std::optional<uint8_t> execute_operation_common(Port* port, const Operation& op);

// Sleeps the delay if the policy honours it, then performs the record.
std::optional<uint8_t> execute_operation(Policy policy, Port* port, const Operation& op, Env& env);
std::optional<uint8_t> execute_init_operation(Port* port, const Operation& op, Env& env);
std::optional<uint8_t> execute_operation_tq40(Port* port, const Operation& op, Env& env);
std::optional<uint8_t> execute_operation_vx118c(Port* port, const Operation& op, Env& env);

// Every record in order; false after the first failing one.
bool execute_ops_list_tq40(Port* port, const OpList& ops, Env& env);
bool execute_ops_list_vx118c(Port* port, const OpList& ops, Env& env);

// The records whose stage equals `stage`, in order. The VX118C stage runner also
// handles the readback reply: after the j command's WRITE (marked `j_command`), a READ
// that receives 106 hands over to execute_j_command_response and the run resumes at
// the skip target.
bool execute_stage_tq40(Port* port, int stage, const OpList& ops, Env& env);
bool execute_stage_vx118c(Port* port, int stage, const OpList& ops, Env& env);

// Reads the readback reply up to DEL (limit 2000 ms, tested after each read that did
// not yield DEL), then expects 'Z' within 500 ms. Prints "  Timeout waiting for DEL"
// on the limit.
bool execute_j_command_response(Port* port, Env& env);

// First index i >= current_idx, i > 0, whose record is a PURGE right behind a READ of
// stored value 90; the number of records when there is none.
size_t skip_to_after_j_response(const std::vector<const Operation*>& stage_ops, size_t current_idx);

}  // namespace pemf
