/*
 * Builds the bridge's JSON answers: a success wrapper, an error body with success false, and
 * Bridge::status. Bridge::status copies the shared DeviceState into a JSON object while holding
 * mu_, so each field comes from one consistent snapshot. Seconds become whole minutes by floor
 * division, and progress is rounded to one decimal place.
 */
#include "server/state.h"

#include <charconv>

#include "link/text.h"

namespace pemf::server {
namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json scalar_json(const RepeatValue& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return nullptr;
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  // C++ division truncates toward zero, so a nonzero remainder with differing signs steps down
  // once: -61 / 60 gives -1, corrected to -2.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

Answer ok_answer(nlohmann::ordered_json body) { return Answer{200, std::move(body)}; }

Answer error_answer(int status, const std::string& message) {
  nlohmann::ordered_json body;
  body["success"] = false;
  body["error"] = message;
  return Answer{status, std::move(body)};
}

double round_one_decimal(double value) {
  // printf-style fixed formatting rounds the exact binary value, ties to even.
  char buf[64];
  // e.g. 100.0 / 3 formats as "33.3" and parses back as 33.3.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  double out = value;
  std::from_chars(buf, r.ptr, out);
  return out;
}

nlohmann::ordered_json Bridge::status() {
  std::lock_guard<std::mutex> lock(mu_);
  const DeviceState& s = state_;
  nlohmann::ordered_json j;
  j["connected"] = s.connected;
  j["device_type"] = text_or_null(s.device_type);
  // The serial number is converted from Latin-1 so the JSON holds valid UTF-8.
  j["serial_number"] =
      s.serial_number ? nlohmann::ordered_json(latin1_to_utf8(*s.serial_number)) : nullptr;
  j["is_loaded"] = s.is_loaded;
  j["is_running"] = s.is_running;
  j["paused"] = s.paused;
  j["paused_at_row"] = s.paused_at_row;
  j["treatment_name"] = text_or_null(s.treatment_name);
  j["current_row"] = s.current_row;
  j["total_rows"] = s.frequency_rows.size();
  j["elapsed_minutes"] = floor_div(s.elapsed_seconds, 60);
  j["total_minutes"] = s.total_seconds != 0 ? floor_div(s.total_seconds, 60) : 0;
  if (s.total_seconds > 0) {
    // e.g. 90 seconds elapsed of 300 gives 30.0; with a total of zero, the percentage is 0 and no
    // division is made.
    j["progress_percent"] = round_one_decimal(static_cast<double>(s.elapsed_seconds) /
                                              static_cast<double>(s.total_seconds) * 100.0);
  } else {
    j["progress_percent"] = 0;
  }
  j["port"] = text_or_null(s.port_name);
  if (s.treatment) {
    j["polarity"] = text_or_null(s.treatment->polarity);
    // scalar_json gives null for any alternative other than an integer, a double or a string.
    // Without a treatment, both fields read "N/A".
    j["current"] = scalar_json(s.treatment->current);
  } else {
    j["polarity"] = "N/A";
    j["current"] = "N/A";
  }
  return j;
}

}  // namespace pemf::server
