/*
 * Builds the storage operation list for one treatment by splicing slices of a template list with
 * generated byte cycles. Every required field is checked and every value is encoded before any
 * record is produced, so a bad record throws with no partial list. The template slices are cut at
 * named boundaries by their op_num, and generated runs go between them in a fixed order. The
 * result is renumbered at the end.
 */
#include "family_vx118c/swap.h"

#include <stdexcept>

#include "family_vx118c/encoders.h"
#include "family_vx118c/protocol.h"
#include "link/builders.h"
#include "link/text.h"

namespace pemf::vx118c {
namespace {

constexpr int64_t kReadTotal = 500;

// Keeps records whose op_num lies in the half-open range [lo, hi), in template order; records with
// no op_num are never copied.
void copy_range(OpList& out, const OpList& tmpl, int64_t lo, int64_t hi) {
  for (const auto& op : tmpl)
    if (op.op_num && *op.op_num >= lo && *op.op_num < hi) out.push_back(op);
}

OpList data_ops(const std::u32string& text, int64_t first_delay, bool skip_final_purge) {
  // Every generated cycle here uses stage 2 and writes 500 as the SET_TIMEOUTS read total.
  return generate_data_ops(text, first_delay, 2, skip_final_purge, kReadTotal);
}

// Widens each byte to one code point, for encoder output that is sent as is.
std::u32string ascii(const std::string& s) { return std::u32string(s.begin(), s.end()); }

[[noreturn]] void missing(const char* field) {
  throw std::invalid_argument(std::string("Treatment is missing the field '") + field + "'");
}

// A name as code points, each of which the device can take as one byte.
std::u32string sendable_name(const std::string& utf8) {
  std::u32string name;
  try {
    name = utf8_to_u32(utf8);
  } catch (const std::invalid_argument& e) {
    // Rethrows under the same exception type, adding a prefix so the caller sees which field
    // failed.
    throw std::invalid_argument(std::string("Treatment name is not valid UTF-8: ") + e.what());
  }
  // The check is needed because generate_data_ops still builds records for code points above 255,
  // and those writes fail only later when performed.
  for (char32_t c : name)
    if (c > 255)
      throw std::invalid_argument("Name character '" + code_point_to_utf8(c) +
                                  "' cannot be sent to a VX118C");
  return name;
}

}  // namespace

OpList swap_treatment(const OpList& tmpl, const TreatmentRecord& t) {
  // All five presence checks come before any encoding, so a missing field is reported before other
  // errors.
  if (!t.name) missing("name");
  if (std::holds_alternative<std::monostate>(t.repeats)) missing("repeats");
  if (!t.polarity) missing("polarity");
  if (std::holds_alternative<std::monostate>(t.current)) missing("current");
  if (!t.rows) missing("rows");

  const std::u32string name = sendable_name(*t.name);
  std::optional<std::vector<std::u32string>> members;
  // An absent member list stays nullopt, which differs from an empty list when passed to
  // build_flash_data.
  if (t.treatment_names) {
    members.emplace();
    for (const auto& m : *t.treatment_names) members->push_back(sendable_name(m));
  }
  const std::string r_data = encode_repeats(t.repeats);
  const std::u32string repeats_text = utf8_to_u32(repeat_text(t.repeats));
  const std::string p_data = encode_polarity_current(*t.polarity, repeat_integer(t.current));
  std::string row_text;
  for (const auto& row : *t.rows)
    row_text += encode_frequency_row(row.frequencies, static_cast<double>(row.duration));
  const std::u32string flash = build_flash_data(name, repeats_text, members);

  constexpr int64_t kEnd = INT64_MAX;
  OpList out;
  // Capacity hint only; four records per flash code point matches one byte cycle each.
  out.reserve(692 + 192 * t.rows->size() + flash.size() * 4);
  copy_range(out, tmpl, 0, boundary("I_data_start"));
  append(out, data_ops(build_id_string(name, t.is_compiled), 0, true));
  copy_range(out, tmpl, boundary("I_z_response"), boundary("i_data_start"));
  append(out, data_ops(flash, 0, false));
  // The +1 makes j_response_end inclusive, unlike every other slice end.
  copy_range(out, tmpl, boundary("i_del_start"), boundary("j_response_end") + 1);
  copy_range(out, tmpl, boundary("R_cmd_start"), boundary("R_data_start"));
  append(out, data_ops(ascii(r_data), 0, true));
  copy_range(out, tmpl, boundary("R_z_response"), boundary("P_data_start"));
  append(out, data_ops(ascii(p_data), 0, true));
  copy_range(out, tmpl, boundary("P_z_response"), boundary("W_data_start"));
  // 285 lands on the first row WRITE only; later row bytes get delay 0.
  append(out, data_ops(ascii(row_text), 285, false));
  // INT64_MAX as the upper bound copies every remaining record from finale_start on.
  copy_range(out, tmpl, boundary("finale_start"), kEnd);
  // Copied records keep their template numbers and generated ones carry 0, so numbering must be
  // redone after splicing.
  renumber(out);
  return out;
}

}  // namespace pemf::vx118c
