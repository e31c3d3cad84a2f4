// Treatment values shared by both families: frequency rows, repeat counts as the
// web application sends them, and the hexadecimal fields the devices take.
// Pure functions; they throw std::invalid_argument with a message on bad input.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace pemf {

// Channel frequencies in Hz and a duration in whole minutes.
struct FrequencyRow {
  std::vector<double> frequencies;
  int64_t duration = 0;
  bool operator==(const FrequencyRow&) const = default;
};

// A repeat count as received: null, an integer, a fractional number or a text.
using RepeatValue = std::variant<std::monostate, int64_t, double, std::string>;

// The integer value: an integer unchanged, a number truncated toward zero, a text
// holding an optionally signed decimal integer (white space around it allowed).
// Throws for null, a non-finite number and any other text.
int64_t repeat_integer(const RepeatValue& count);

// The text form: an integer's decimal digits, a number's shortest decimal form
// ("2.5"), a text unchanged. Throws for null.
std::string repeat_text(const RepeatValue& count);

// Upper-case hexadecimal, "0"-filled to at least 4 characters; a negative value
// carries a "-" that counts toward the 4 ("-00A").
std::string hex_field(int64_t value);

// value × factor in double precision, truncated toward zero. Throws when the value
// is not finite or the product does not fit 32 bits (no field could carry it).
int64_t scaled_integer(double value, double factor, const char* what);

// A duration in minutes as the hex field of its seconds (truncated).
std::string duration_field(double minutes);

// `text` filled with spaces on the right, or cut, to exactly `n` characters.
std::u32string fit_text(std::u32string text, size_t n);

// Total playing time of the rows in seconds.
int64_t total_seconds(const std::vector<FrequencyRow>& rows);

}  // namespace pemf
