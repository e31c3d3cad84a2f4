// A compact way to write constant operation tables (the storage templates) so that
// their description reads like the step tables: one call per step or run of steps.
// Records carry the template form: SET_TIMEOUTS with timeout 4294967295 and no
// read_total, WRITE/READ with value and display char, every record a delay.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "link/operation.h"

namespace pemf {

// The op number of `key` in a template's boundary table; an unknown key does not
// compile where the lookup is a constant expression.
template <size_t N>
constexpr int64_t find_boundary(const std::array<std::pair<std::string_view, int64_t>, N>& table,
                                std::string_view key) {
  for (const auto& [k, op] : table)
    if (k == key) return op;
  throw "unknown boundary";
}

class OpScript {
 public:
  OpScript& plain(const char* action, int64_t delay = 0);
  OpScript& with_value(const char* action, int64_t value, int64_t delay = 0);
  OpScript& purge(int64_t delay = 0) { return plain("PURGE", delay); }
  OpScript& timeouts(int64_t delay = 0);
  OpScript& write(int64_t byte, int64_t delay = 0);
  OpScript& read(int64_t byte, int64_t delay = 0);
  // GET_BAUD_RATE (with `baud_value`), GET_LINE_CONTROL, IOCTL_SERIAL_GET_CHARS, GET_HANDFLOW;
  // `baud_delay` lands on the GET_BAUD_RATE.
  OpScript& gets(int64_t baud_value, int64_t baud_delay = 0);
  // SET_LINE_CONTROL, IOCTL_SERIAL_SET_CHARS (with `chars_delay`), SET_HANDFLOW.
  OpScript& sets(int64_t chars_delay = 0);
  // Byte cycles of `text` (repeated as needed), exactly `count` records that begin
  // with a WRITE and end with `last` ("READ" or "PURGE"); interior SET_TIMEOUTS are
  // dropped, or doubled, to fit the count. The stand-in content of a range the swap replaces.
  OpScript& placeholder(const std::string& text, size_t count, const char* last);
  // Sets the delay of the record `back` places from the end (0 = the last one).
  OpScript& delay_at(size_t back, int64_t delay);
  // Marks the last record as the j command's WRITE.
  OpScript& mark_j_command();

  size_t size() const { return ops_.size(); }
  // Numbers the records by position and gives stage 1 below `stage2_from`, else 2.
  OpList finish(int64_t stage2_from);

 private:
  OpList ops_;
};

}  // namespace pemf
