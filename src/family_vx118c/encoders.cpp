/*
 * Turns VX118C treatment values into the fixed-width hex text fields the device stores and plays.
 * Rows, repeats and polarity/current are encoded as text, and names are case-mapped within
 * Latin-1. The ID string and flash data are padded or cut to their widths by fit_text.
 */
#include "family_vx118c/encoders.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace pemf::vx118c {
std::string encode_frequency(std::optional<double> freq_hz) {
  // -0.0 == 0.0 is true, so both zeros take this branch. A true 5000 Hz also scales to "C350".
  if (!freq_hz || *freq_hz == 0.0) return "C350";
  // 200 Hz becomes 2000 tenths, then "07D0".
  return hex_field(scaled_integer(*freq_hz, 10, "Frequency"));
}

std::string encode_duration(double minutes) { return duration_field(minutes); }

std::string encode_frequency_row(const std::vector<double>& frequencies, double duration_minutes) {
  std::string row;
  // Frequencies past the tenth are dropped.
  for (size_t k = 0; k < 10; ++k)
    row += encode_frequency(k < frequencies.size() ? frequencies[k] : 0.0);
  row += encode_duration(duration_minutes);
  row += "0000";
  // Ten 4-character frequencies, a 4-character duration and "0000" make 48. A 7000 Hz field gives
  // "11170", so the row is 49 and throws.
  if (row.size() != 48)
    throw std::invalid_argument("Row should be 48 chars, got " + std::to_string(row.size()));
  return row;
}

std::string encode_repeats(const RepeatValue& count) {
  // 256 becomes "00FF", and -3 becomes "0000".
  const int64_t v = std::clamp<int64_t>(repeat_integer(count), 0, 255);
  char buf[8];
  std::snprintf(buf, sizeof buf, "00%02X", static_cast<unsigned>(v));
  return buf;
}

std::string encode_polarity_current(const std::string& polarity, int64_t current_ua) {
  const int bit = (polarity == "A" || polarity == "a") ? 8 : 0;
  // A floor of (µA - 50) / 50. 100 µA gives 1 and polarity A gives "0009". 0 µA gives -1, clamped
  // to 0. Any polarity other than A or a leaves the bit clear.
  int64_t level = current_ua - 50;
  level = level >= 0 ? level / 50 : -((-level + 49) / 50);  // floor division
  level = std::clamp<int64_t>(level, 0, 7);
  char buf[8];
  std::snprintf(buf, sizeof buf, "000%X", static_cast<unsigned>(bit | level));
  return buf;
}

char32_t to_upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  // Skips 0xF7, so the letter range keeps its one-byte partner. ß and ÿ are outside the range.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}

char32_t to_lower(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

std::u32string build_id_string(const std::u32string& name, bool is_compiled, size_t max_len) {
  std::u32string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), to_upper);
  // The compiled prefix takes one more character, so a long name keeps 52 letters instead of 53.
  return fit_text((is_compiled ? U" *" : U" ") + upper, max_len);
}

std::u32string build_flash_data(const std::u32string& name, const std::u32string& repeats_text,
                                const std::optional<std::vector<std::u32string>>& treatment_names) {
  // An empty member list is treated like none.
  if (!treatment_names || treatment_names->empty()) return fit_text(name + U',' + repeats_text, 60);
  std::u32string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), to_lower);
  std::u32string out = fit_text(U'*' + lower + U',' + repeats_text, 60);
  for (const auto& member : *treatment_names) out += fit_text(member, 60);
  return out;
}

}  // namespace pemf::vx118c
