/*
 * Shared helpers for operation records: the display form of a value and numbering by position.
 */
#include "link/operation.h"

#include <cstdio>

namespace pemf {

// Examples: 65 gives "A", 10 gives "[0A]", 127 gives "[7F]", and -5 gives "[-05]".
std::string display_char(int64_t value) {
  if (value >= 32 && value <= 126) return std::string(1, static_cast<char>(value));
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%02llX]", static_cast<unsigned long long>(value));
  // For negative values the second call overwrites the buffer, so the minus sign goes before the
  // digits of the magnitude.
  if (value < 0)
    std::snprintf(buf, sizeof buf, "[-%02llX]", static_cast<unsigned long long>(-value));
  return buf;
}

void renumber(OpList& ops) {
  for (size_t i = 0; i < ops.size(); ++i) ops[i].op_num = static_cast<int64_t>(i);
}

}  // namespace pemf
