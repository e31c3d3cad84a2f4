/*
 * Turns a parsed web treatment into the TQ40 input or the VX118C record, checking each field's
 * type. A failure throws std::invalid_argument naming the field and, for rows, the 1-based line.
 * Both conversions share the name, settings and row readers. VX118C rows carry three more values,
 * and only that conversion reads polarity and current.
 */
#include "server/web_treatment.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace pemf::server {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const std::string& message) { throw std::invalid_argument(message); }

const Json& require_object(const Json& web) {
  if (!web.is_object()) fail("The treatment must be a JSON object");
  return web;
}

std::string name_of(const Json& web) {
  // The contains check must come first, since operator[] on a const JSON object requires the key
  // to exist.
  if (!web.contains("name")) return "Unknown Treatment";
  if (!web["name"].is_string()) fail("Treatment name must be a text");
  return web["name"].get<std::string>();
}

Json settings_of(const Json& web) {
  if (!web.contains("settings")) return Json::object();
  if (!web["settings"].is_object()) fail("settings must be an object");
  return web["settings"];
}

// A repeat count or current as received: a number or a text; null passes as absent.
RepeatValue scalar(const Json& v, const char* what) {
  // A null gives the empty RepeatValue, not a default. An unsigned integer above INT64_MAX is
  // refused before the signed read.
  if (v.is_null()) return RepeatValue{};
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      fail(std::string(what) + " is out of range");
    return v.get<int64_t>();
  }
  if (v.is_number_float()) return v.get<double>();
  if (v.is_string()) return v.get<std::string>();
  fail(std::string(what) + " must be a number or a text");
}

// strtod skips leading whitespace and trailing whitespace is skipped here. "nan" or "inf" parses
// but fails isfinite, and an overflow fails the ERANGE check.
bool parse_decimal(const std::string& s, double& out) {
  const char* b = s.c_str();
  char* end = nullptr;
  errno = 0;
  out = std::strtod(b, &end);
  if (end == b) return false;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  return *end == '\0' && errno != ERANGE && std::isfinite(out);
}

// An absent key gives fallback; a present one must be a number or numeric text, so null is
// refused.
double frequency(const Json& line, const char* key, double fallback, size_t n) {
  if (!line.contains(key)) return fallback;
  const Json& v = line[key];
  const std::string where = "Line " + std::to_string(n) + ": " + key;
  double out = 0;
  if (v.is_number()) {
    out = v.get<double>();
  } else if (!v.is_string() || !parse_decimal(v.get<std::string>(), out)) {
    fail(where + " is not a number: " + v.dump());
  }
  if (!std::isfinite(out)) fail(where + " is not a finite number");
  return out;
}

int64_t duration(const Json& line, size_t n) {
  if (!line.contains("duration")) return 1;
  const Json& v = line["duration"];
  const std::string where = "Line " + std::to_string(n) + ": duration";
  // Whole numbers must lie within one billion either way; the unsigned check keeps a huge value
  // from being read as negative.
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > 1000000000ull)
      fail(where + " is out of range");
    const int64_t d = v.get<int64_t>();
    if (d > 1000000000 || d < -1000000000) fail(where + " is out of range");
    return d;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > 1e9) fail(where + " is out of range");
    // Fractions are cut toward zero: 2.9 gives 2 and -2.5 gives -2.
    return static_cast<int64_t>(std::trunc(d));
  }
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    errno = 0;
    // Base 10 with trailing blanks allowed; "2.5" stops at the dot and fails, as does empty text.
    const long long d = std::strtoll(s.c_str(), &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (!s.empty() && end && *end == '\0' && errno == 0 && d <= 1000000000 && d >= -1000000000)
      return d;
  }
  fail(where + " is not a whole number: " + v.dump());
}

std::vector<FrequencyRow> rows_of(const Json& web, bool vx118c) {
  // channels wins whenever the key exists, even when empty; with neither key there are no rows.
  const char* key = web.contains("channels") ? "channels"
                    : web.contains("lines")  ? "lines"
                                             : nullptr;
  std::vector<FrequencyRow> rows;
  if (!key) return rows;
  const Json& lines = web[key];
  if (!lines.is_array()) fail(std::string(key) + " must be a list");
  size_t n = 0;
  for (const Json& line : lines) {
    ++n;
    if (!line.is_object()) fail("Line " + std::to_string(n) + " must be an object");
    FrequencyRow row;
    static const char* kChannels[] = {"ch1", "ch2", "ch3", "ch4", "ch5", "ch6", "ch7"};
    // Seven channel values come first, absent ones 0; VX118C adds pump (default 7.8), elec1 and
    // elec2 for ten values.
    for (const char* ch : kChannels) row.frequencies.push_back(frequency(line, ch, 0.0, n));
    if (vx118c) {
      row.frequencies.push_back(frequency(line, "pump", 7.8, n));
      row.frequencies.push_back(frequency(line, "elec1", 0.0, n));
      row.frequencies.push_back(frequency(line, "elec2", 0.0, n));
    }
    row.duration = duration(line, n);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

Tq40Input convert_web_format_tq40(const Json& web) {
  require_object(web);
  Tq40Input in;
  in.name = name_of(web);
  const Json settings = settings_of(web);
  // The default of 0 applies only when the key is absent.
  in.repeats = settings.contains("repeats") ? scalar(settings["repeats"], "settings.repeats")
                                            : RepeatValue{int64_t{0}};
  in.rows = rows_of(web, false);
  return in;
}

vx118c::TreatmentRecord convert_web_format_vx118c(const Json& web) {
  require_object(web);
  vx118c::TreatmentRecord t;
  t.name = name_of(web);
  const Json settings = settings_of(web);
  t.repeats = settings.contains("repeats") ? scalar(settings["repeats"], "settings.repeats")
                                           : RepeatValue{int64_t{0}};
  // polarity defaults to "A" and is otherwise kept as sent, case included; current defaults to
  // 100.
  if (!settings.contains("polarity")) {
    t.polarity = "A";
  } else if (settings["polarity"].is_string()) {
    t.polarity = settings["polarity"].get<std::string>();
  } else {
    fail("settings.polarity must be a text");
  }
  t.current = settings.contains("current") ? scalar(settings["current"], "settings.current")
                                           : RepeatValue{int64_t{100}};
  t.rows = rows_of(web, true);
  return t;
}

}  // namespace pemf::server
