#include "family_tq40/encoders.h"

#include <stdexcept>

namespace pemf::tq40 {
std::string encode_frequency(double freq_hz) {
  return hex_field(scaled_integer(freq_hz, 10, "Frequency"));
}

std::string encode_duration(double minutes) { return duration_field(minutes); }

// Seven 4-character frequency fields, the duration field and "0000" give 36. A value needing five
// hex digits, such as 6553.6 Hz giving 65536 = "10000", makes 37 and trips the length check.
std::string encode_frequency_row(const std::vector<double>& frequencies, double duration_minutes) {
  std::string row;
  for (size_t k = 0; k < 7; ++k)
    row += encode_frequency(k < frequencies.size() ? frequencies[k] : 0.0);
  row += encode_duration(duration_minutes);
  row += "0000";
  if (row.size() != 36)
    throw std::invalid_argument("Row should be 36 chars, got " + std::to_string(row.size()));
  return row;
}

std::string encode_repetitions(const RepeatValue& count) {
  return hex_field(repeat_integer(count));
}

char32_t encrypt_char(char32_t c) { return c + 32; }

std::u32string build_encrypted_name(const std::u32string& name, size_t max_len) {
  // Fitting to max_len - 2 leaves room for the '$' and the NUL; the default 54 gives 52 name
  // characters. After the shift, padding spaces become '@', '$' becomes 'D' and NUL becomes a
  // space.
  std::u32string text = fit_text(name, max_len - 2);
  text += U'$';
  text += U'\0';
  for (auto& c : text) c = encrypt_char(c);
  return text;
}

std::u32string build_plaintext_data(const std::u32string& name, const std::u32string& repetitions) {
  const std::u32string first = fit_text(name + U',' + repetitions, 60);
  // The first field is 60 characters and the second is cut to 59, so the result is always 119 code
  // points.
  const std::u32string second = fit_text(name, 60).substr(0, 59);
  return first + second;
}

}  // namespace pemf::tq40
