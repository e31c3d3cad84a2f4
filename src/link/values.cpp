/*
 * Implements the repeat-count, hexadecimal-field and timing helpers. repeat_integer and
 * duration_field both pass numbers through scaled_integer, so truncation toward zero and the
 * 32-bit magnitude limit are applied in one place.
 */
#include "link/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace pemf {
namespace {

// The six C-locale white-space characters, matched without depending on the locale or on char
// signedness.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

int64_t repeat_integer(const RepeatValue& count) {
  if (const auto* i = std::get_if<int64_t>(&count)) return *i;
  if (const auto* d = std::get_if<double>(&count)) return scaled_integer(*d, 1, "Repeat count");
  if (const auto* s = std::get_if<std::string>(&count)) {
    size_t b = 0, e = s->size();
    while (b < e && is_space((*s)[b])) ++b;
    while (e > b && is_space((*s)[e - 1])) --e;
    const char* first = s->data() + b;
    const char* last = s->data() + e;
    // std::from_chars takes a leading '-' but not '+', so a plus sign is dropped here; "- 1" still
    // fails because a digit must follow the minus.
    if (first != last && *first == '+') ++first;
    int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    // Refuses empty text, overflow (result_out_of_range) and trailing characters, such as the ".5"
    // of "2.5" or the " 2" of "1 2".
    if (first == last || ec != std::errc() || ptr != last)
      throw std::invalid_argument("Repeat count is not a whole number: \"" + *s + "\"");
    return v;
  }
  throw std::invalid_argument("Repeat count is missing");
}

std::string repeat_text(const RepeatValue& count) {
  if (const auto* i = std::get_if<int64_t>(&count)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&count)) {
    char buf[64];
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, *d);
    std::string text(buf, ec == std::errc() ? ptr : buf);
    // to_chars writes 3.0 as "3", so ".0" is added when there is neither a point nor an exponent;
    // infinities and NaN stay as printed.
    if (std::isfinite(*d) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
  }
  if (const auto* s = std::get_if<std::string>(&count)) return *s;
  throw std::invalid_argument("Repeat count is missing");
}

std::string hex_field(int64_t value) {
  char buf[32];
  // Negating in unsigned arithmetic gives the magnitude even for the most negative int64_t, whose
  // signed negation would overflow.
  const uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(mag));
  std::string digits = buf;
  // The minus takes one of the four places: -10 is "A", padded to "00A", then "-00A".
  const size_t width = value < 0 ? 3 : 4;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

int64_t scaled_integer(double value, double factor, const char* what) {
  if (!std::isfinite(value))
    throw std::invalid_argument(std::string(what) + " is not a finite number");
  const double product = std::trunc(value * factor);
  // The bound is the largest unsigned 32-bit value, applied to the magnitude so negatives are
  // limited alike.
  if (std::fabs(product) > 4294967295.0)
    throw std::invalid_argument(std::string(what) + " is out of range");
  return static_cast<int64_t>(product);
}

std::string duration_field(double minutes) {
  // 1.5 minutes gives 90 seconds, written "005A".
  return hex_field(scaled_integer(minutes, 60, "Duration"));
}

std::u32string fit_text(std::u32string text, size_t n) {
  text.resize(n, U' ');
  return text;
}

int64_t total_seconds(const std::vector<FrequencyRow>& rows) {
  int64_t total = 0;
  for (const auto& r : rows) total += r.duration * 60;
  return total;
}

}  // namespace pemf
