/*
 * Turns one operation record into an ordered JSON object, copying each present field under its
 * record name.
 */
#include "link/operation_json.h"

namespace pemf {

nlohmann::ordered_json operation_to_json(const Operation& op) {
  // Starts as an empty object, so a record with no fields yields {} rather than null.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  if (op.stage) j["stage"] = *op.stage;
  if (op.op_num) j["op_num"] = *op.op_num;
  if (op.action) j["action"] = *op.action;
  if (op.value) j["value"] = *op.value;
  if (op.ch) j["char"] = *op.ch;
  if (op.timeout) j["timeout"] = *op.timeout;
  if (op.read_total) j["read_total"] = *op.read_total;
  if (op.delay_before_ms) j["delay_before_ms"] = *op.delay_before_ms;
  return j;
}

}  // namespace pemf
