/*
 * Builds operation tables step by step: each call appends one or more records to a private list,
 * and finish hands the list over with op numbers and stages filled in. Records get no op_num or
 * stage while building, so finish must be called last, after which the builder is empty.
 */
#include "link/op_script.h"

#include "link/builders.h"

namespace pemf {

OpScript& OpScript::plain(const char* action, int64_t delay) {
  Operation op;
  op.action = action;
  op.delay_before_ms = delay;
  ops_.push_back(std::move(op));
  return *this;
}

OpScript& OpScript::with_value(const char* action, int64_t value, int64_t delay) {
  plain(action, delay);
  ops_.back().value = value;
  return *this;
}

OpScript& OpScript::timeouts(int64_t delay) {
  plain("SET_TIMEOUTS", delay);
  ops_.back().timeout = kTimeoutField;
  return *this;
}

OpScript& OpScript::write(int64_t byte, int64_t delay) {
  with_value("WRITE", byte, delay);
  ops_.back().ch = display_char(byte);
  return *this;
}

OpScript& OpScript::read(int64_t byte, int64_t delay) {
  with_value("READ", byte, delay);
  ops_.back().ch = display_char(byte);
  return *this;
}

OpScript& OpScript::gets(int64_t baud_value, int64_t baud_delay) {
  with_value("GET_BAUD_RATE", baud_value, baud_delay);
  plain("GET_LINE_CONTROL");
  plain("IOCTL_SERIAL_GET_CHARS");
  return plain("GET_HANDFLOW");
}

OpScript& OpScript::sets(int64_t chars_delay) {
  plain("SET_LINE_CONTROL");
  plain("IOCTL_SERIAL_SET_CHARS", chars_delay);
  return plain("SET_HANDFLOW");
}

// The cycle count is the smallest one whose records reach `count`, counting four records per
// cycle, less one when the trailing PURGE gives way to a READ; for example, count 10 ending in
// READ takes 3 cycles, 12 records, 11 after the pop, and 10 after one erase at index 5.
OpScript& OpScript::placeholder(const std::string& text, size_t count, const char* last) {
  const bool ends_with_read = std::string(last) == "READ";
  size_t cycles = 1;
  while (4 * cycles - (ends_with_read ? 1 : 0) < count) ++cycles;
  OpList region;
  for (size_t k = 0; k < cycles; ++k)
    append(region, generate_byte_cycle(static_cast<unsigned char>(text[k % text.size()])));
  if (ends_with_read) region.pop_back();
  // Drop the SET_TIMEOUTS of interior cycles (never the first or the last) until the
  // count fits.
  for (size_t i = 5; region.size() > count && i + 4 < region.size(); i += 3)
    region.erase(region.begin() + static_cast<long>(i));
  // Or give interior cycles a second SET_TIMEOUTS until it does.
  for (size_t i = 4 * (region.size() / 12) + 1; region.size() < count && i < region.size();
       i += 4 * 40 + 1) {
    const Operation set_timeouts = region[i];
    region.insert(region.begin() + static_cast<long>(i), set_timeouts);
  }
  // Stage and op number are cleared so that finish assigns them like every other record.
  for (auto& op : region) {
    op.stage.reset();
    op.op_num.reset();
    ops_.push_back(std::move(op));
  }
  return *this;
}

// `back` must be smaller than size(); there is no bounds check.
OpScript& OpScript::delay_at(size_t back, int64_t delay) {
  ops_[ops_.size() - 1 - back].delay_before_ms = delay;
  return *this;
}

OpScript& OpScript::mark_j_command() {
  ops_.back().j_command = true;
  return *this;
}

// For example, with stage2_from 40, records 0 to 39 get stage 1 and the rest stage 2.
OpList OpScript::finish(int64_t stage2_from) {
  OpList out = std::move(ops_);
  renumber(out);
  for (auto& op : out) op.stage = *op.op_num < stage2_from ? 1 : 2;
  return out;
}

}  // namespace pemf
