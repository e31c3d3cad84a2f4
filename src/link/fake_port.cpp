/*
 * An in-memory port: each written byte is logged and may queue an echo and a scripted answer, and
 * reads drain that queue, logging what they saw.
 */
#include "link/fake_port.h"

#include <cstdio>

namespace pemf {

namespace {
std::string hex(int v) {
  char b[8];
  // Two upper-case hex digits for byte values, as in "W 51".
  std::snprintf(b, sizeof b, "%02X", v);
  return b;
}
}  // namespace

size_t FakePort::write(const std::vector<uint8_t>& bytes) {
  if (fail_writes) throw PortError("Input/output error");
  for (uint8_t b : bytes) {
    written += static_cast<char>(b);
    events.push_back("W " + hex(b));
    // The echo is queued before the scripted answer, so a read sees the echo first.
    if (echo) input_.push_back(b);
    if (auto it = answers_.find(b); it != answers_.end())
      for (char c : it->second) input_.push_back(static_cast<uint8_t>(c));
  }
  return bytes.size();
}

std::vector<uint8_t> FakePort::read(size_t count, double timeout_ms) {
  if (fail_reads) throw PortError("Input/output error");
  read_timeouts.push_back(timeout_ms);
  std::vector<uint8_t> out;
  while (out.size() < count && !input_.empty()) {
    out.push_back(input_.front());
    input_.pop_front();
  }
  // Any short read, even a partial one, advances the clock by the full timeout.
  if (out.size() < count && clock_) clock_->advance(Millis(timeout_ms));
  // Only the first byte read is logged, or "-" when nothing came.
  events.push_back(out.empty() ? std::string("R -") : "R " + hex(out[0]));
  return out;
}

void FakePort::purge() {
  // Drops every pending byte, including queued echoes and answers.
  input_.clear();
  events.push_back("PURGE");
}

void FakePort::set_baud_rate(int64_t baud) { events.push_back("BAUD " + std::to_string(baud)); }
void FakePort::set_rts(bool on) { events.push_back(std::string("RTS ") + (on ? "1" : "0")); }
void FakePort::set_dtr(bool on) { events.push_back(std::string("DTR ") + (on ? "1" : "0")); }

void FakePort::feed(const std::string& bytes) {
  for (char c : bytes) input_.push_back(static_cast<uint8_t>(c));
}

}  // namespace pemf
