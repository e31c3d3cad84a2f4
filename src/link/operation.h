// Operation records: one step on the serial line each, as the storage templates,
// the identification table and the command builders produce them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pemf {

// Absent fields stay absent: a record without `stage` is never selected by a stage
// runner, `op_num` absent prints "?", `read_total` absent means 500 ms, and
// `delay_before_ms` absent means 0.
struct Operation {
  std::optional<int> stage;
  std::optional<int64_t> op_num;
  std::optional<std::string> action;
  std::optional<int64_t> value;
  std::optional<std::string> ch;  // the record's "char": display form of `value`
  std::optional<int64_t> timeout;
  std::optional<int64_t> read_total;  // ms
  std::optional<int64_t> delay_before_ms;
  // Set only on the WRITE that sends the j command, so that a data byte of the
  // same value (a 'j' inside flash data) never arms the readback handling.
  bool j_command = false;

  bool operator==(const Operation&) const = default;
};

using OpList = std::vector<Operation>;

inline constexpr int64_t kTimeoutField = 4294967295;  // always carried by SET_TIMEOUTS

// Display rule: the character itself for 32..126, otherwise "[XX]" with at least
// two upper-case hexadecimal digits ("[7F]", "[0A]", "[100]", "[20AC]").
std::string display_char(int64_t value);

// Sets every record's op_num to its position, from 0.
void renumber(OpList& ops);

}  // namespace pemf
