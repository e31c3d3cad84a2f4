/*
 * Reads treatment text files for the two families. A file is split into trimmed lines, at least
 * three: the second holds the name, and the third starts with the repeat count. Each line from the
 * fourth up to a line "V" or the end is one row of comma-separated fields. Errors are FileError,
 * carrying the label and a 1-based line. The VX118C reader fills absent fields with defaults,
 * while the TQ40 reader needs every field it reads.
 */
#include "treatment_files/reader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "family_vx118c/encoders.h"
#include "family_vx118c/swap.h"
#include "link/text.h"

namespace pemf::treatment_files {
namespace {

struct Lines {
  std::string path;
  std::vector<std::string> lines;  // trimmed
};

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

[[noreturn]] void fail(const std::string& path, size_t line, const std::string& what) {
  throw FileError(path + ":" + std::to_string(line) + ": " + what);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError(path + ": cannot read: " + std::strerror(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) throw FileError(path + ": cannot read: " + std::strerror(errno));
  return ss.str();
}

// A line ends at \n, \r or \r\n and is checked as UTF-8 before trimming, and blank lines are kept.
// A final ending adds no line, so "a\nb\nc\n" gives three lines, while an empty text gives one
// empty line and fails.
Lines split_lines(const std::string& path, const std::string& text) {
  Lines out{path, {}};
  std::string line;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
      if (!is_valid_utf8(line)) fail(path, out.lines.size() + 1, "not valid UTF-8");
      out.lines.push_back(trim(line));
      line.clear();
      if (i < text.size() && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (i + 1 == text.size()) break;  // a final line ending does not start a line
    } else {
      line += text[i];
    }
  }
  if (out.lines.size() < 3) throw FileError(path + ": fewer than three lines");
  return out;
}

// Splits at every comma without trimming: "1,,2" gives "1", "", "2".
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs may surround the number; a blank field, trailing text or a non-finite value
// fails.
bool parse_double(const std::string& s, double& out) {
  const char* b = s.c_str();
  while (is_blank(*b)) ++b;
  if (*b == '\0') return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtod(b, &end);
  if (end == b) return false;
  while (is_blank(*end)) ++end;
  return *end == '\0' && std::isfinite(out);
}

// Out-of-range values fail through ERANGE, and "2.5" fails at the dot.
bool parse_whole(const std::string& s, int64_t& out) {
  const char* b = s.c_str();
  while (is_blank(*b)) ++b;
  if (*b == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(b, &end, 10);
  if (end == b || errno == ERANGE) return false;
  while (is_blank(*end)) ++end;
  out = v;
  return *end == '\0';
}

// The name runs up to the last comma, so "Calm, deep,3" gives "Calm, deep"; without a comma the
// whole line is the name.
std::string name_of(const Lines& f) {
  const std::string& line = f.lines[1];
  const size_t comma = line.rfind(',');
  return comma == std::string::npos ? line : line.substr(0, comma);
}

int64_t repeats_of(const Lines& f) {
  const std::string field = split(f.lines[2])[0];
  int64_t v = 0;
  if (!parse_whole(field, v))
    fail(f.path, 3, "the repeat count is not a whole number: '" + field + "'");
  return v;
}

double frequency_field(const Lines& f, size_t line, size_t k, const std::string& text) {
  double v = 0;
  if (!parse_double(text, v))
    fail(f.path, line, "field " + std::to_string(k) + " is not a number: '" + text + "'");
  return v;
}

int64_t whole_field(const Lines& f, size_t line, size_t k, const std::string& text) {
  int64_t v = 0;
  if (!parse_whole(text, v))
    fail(f.path, line, "field " + std::to_string(k) + " is not a whole number: '" + text + "'");
  return v;
}

std::string upper(const std::string& utf8) {
  std::u32string s = utf8_to_u32(utf8);
  for (auto& c : s) c = pemf::vx118c::to_upper(c);
  return u32_to_utf8(s);
}

}  // namespace

namespace vx118c {

pemf::vx118c::TreatmentRecord parse_treatment_file(const std::string& filepath) {
  return parse_treatment_text(filepath, read_file(filepath));
}

pemf::vx118c::TreatmentRecord parse_treatment_text(const std::string& label,
                                                   const std::string& text) {
  const Lines f = split_lines(label, text);
  std::string polarity = "A";
  int64_t current = 100;
  std::vector<FrequencyRow> rows;
  // Index 3 is the fourth line; line_no is the 1-based number used in messages.
  for (size_t i = 3; i < f.lines.size() && f.lines[i] != "V"; ++i) {
    const size_t line_no = i + 1;
    const auto fields = split(f.lines[i]);
    // A field past the end or empty counts as absent: frequencies become 0 and the duration 1, so
    // a blank line becomes a row of zeros.
    const auto present = [&](size_t k) { return k < fields.size() && !fields[k].empty(); };
    FrequencyRow row;
    for (size_t k = 0; k < 10; ++k)
      row.frequencies.push_back(present(k) ? frequency_field(f, line_no, k, fields[k]) : 0.0);
    row.duration = present(10) ? whole_field(f, line_no, 10, fields[10]) : 1;
    // Any row may give polarity and current; the last one that does overrides the defaults "A" and
    // 100.
    if (present(11)) polarity = upper(fields[11]);
    if (present(12)) current = whole_field(f, line_no, 12, fields[12]);
    rows.push_back(std::move(row));
  }
  // Name and repeats are read after the rows, so a bad row is reported before a bad repeat count.
  return create_treatment(name_of(f), repeats_of(f), polarity, current, std::move(rows));
}

pemf::vx118c::TreatmentRecord create_treatment(std::string name, RepeatValue repeats,
                                               std::string polarity, RepeatValue current,
                                               std::vector<FrequencyRow> rows) {
  pemf::vx118c::TreatmentRecord t;
  t.name = std::move(name);
  t.repeats = std::move(repeats);
  t.polarity = std::move(polarity);
  t.current = std::move(current);
  t.rows = std::move(rows);
  return t;
}

pemf::vx118c::TreatmentRecord create_compiled_treatment(
    const std::string& compiled_name, const std::vector<std::string>& treatment_files,
    RepeatValue repeats, std::string polarity, RepeatValue current) {
  std::vector<std::string> names;
  std::vector<FrequencyRow> rows;
  // Members are parsed in list order and their rows appended back to back; the first FileError
  // stops the whole compilation.
  for (const auto& path : treatment_files) {
    const auto member = parse_treatment_file(path);
    names.push_back(*member.name);
    rows.insert(rows.end(), member.rows->begin(), member.rows->end());
  }
  auto t = create_treatment(compiled_name, std::move(repeats), std::move(polarity),
                            std::move(current), std::move(rows));
  t.is_compiled = true;
  t.treatment_names = std::move(names);
  return t;
}

OpList swap_from_file(const OpList& template_ops, const std::string& treatment_filepath) {
  return pemf::vx118c::swap_treatment(template_ops, parse_treatment_file(treatment_filepath));
}

}  // namespace vx118c

namespace tq40 {

Treatment parse_treatment_file(const std::string& filepath) {
  return parse_treatment_text(filepath, read_file(filepath));
}

Treatment parse_treatment_text(const std::string& label, const std::string& text) {
  const Lines f = split_lines(label, text);
  Treatment t{name_of(f), repeats_of(f), {}};
  for (size_t i = 3; i < f.lines.size() && f.lines[i] != "V"; ++i) {
    const size_t line_no = i + 1;
    const auto fields = split(f.lines[i]);
    // Blank lines split into one field and fail here.
    if (fields.size() < 11)
      fail(f.path, line_no,
           "a row has " + std::to_string(fields.size()) + " fields, 11 are needed");
    FrequencyRow row;
    // Fields 7 to 9 must exist but are not read, and fields after 10 are ignored.
    for (size_t k = 0; k < 7; ++k)
      row.frequencies.push_back(frequency_field(f, line_no, k, fields[k]));
    row.duration = whole_field(f, line_no, 10, fields[10]);
    t.rows.push_back(std::move(row));
  }
  return t;
}

}  // namespace tq40
}  // namespace pemf::treatment_files
