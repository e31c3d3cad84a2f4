#include "link/operation.h"

#include <cstdio>

namespace pemf {

std::string display_char(int64_t value) {
  if (value >= 32 && value <= 126) return std::string(1, static_cast<char>(value));
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%02llX]", static_cast<unsigned long long>(value));
  if (value < 0) std::snprintf(buf, sizeof buf, "[-%02llX]", static_cast<unsigned long long>(-value));
  return buf;
}

void renumber(OpList& ops) {
  for (size_t i = 0; i < ops.size(); ++i) ops[i].op_num = static_cast<int64_t>(i);
}

nlohmann::ordered_json operation_to_json(const Operation& op) {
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
