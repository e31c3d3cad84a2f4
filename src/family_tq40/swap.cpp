/*
 * Builds the TQ40 storage operation list for one treatment by splicing the read-only template with
 * freshly generated data records. The name is decoded and checked first, then the repeat value and
 * every row are encoded. Only after that is the list assembled, so a bad input throws before
 * anything is built. The template ranges between named boundaries are copied in order, with
 * generated I, i, R and W data put in the gaps. The result is then renumbered from 0.
 */
#include "family_tq40/swap.h"

#include <stdexcept>

#include "family_tq40/encoders.h"
#include "family_tq40/protocol.h"
#include "link/builders.h"
#include "link/text.h"

namespace pemf::tq40 {
namespace {

// Appends copies of the template records whose op_num lies in [lo, hi).
void copy_range(OpList& out, const OpList& tmpl, int64_t lo, int64_t hi) {
  for (const auto& op : tmpl)
    if (op.op_num && *op.op_num >= lo && *op.op_num < hi) out.push_back(op);
}

// Widens each char to one code point. It is used only on the hex field and on the encoded row
// text.
std::u32string ascii(const std::string& s) { return std::u32string(s.begin(), s.end()); }

}  // namespace

// Any character whose encrypt_char result exceeds 255 is refused, naming the character in UTF-8.
void check_name(const std::u32string& name) {
  for (char32_t c : name) {
    if (encrypt_char(c) > 255)
      throw std::invalid_argument("Name character '" + code_point_to_utf8(c) +
                                  "' cannot be sent to a TQ40");
  }
}

OpList swap_treatment(const OpList& tmpl, const std::string& name_utf8,
                      const RepeatValue& repetitions, const std::vector<FrequencyRow>& rows) {
  std::u32string name;
  try {
    name = utf8_to_u32(name_utf8);
  } catch (const std::invalid_argument& e) {
    throw std::invalid_argument(std::string("Treatment name is not valid UTF-8: ") + e.what());
  }
  check_name(name);
  // The empty text counts as 0; every other form must hold a whole number.
  const auto* text = std::get_if<std::string>(&repetitions);
  // Only a text value that is empty skips repeat_integer. A non-empty text, or a number, goes
  // through repeat_integer and throws there unless it is whole.
  const int64_t repeat_value = text && text->empty() ? 0 : repeat_integer(repetitions);
  const std::u32string repeat_chars = utf8_to_u32(repeat_text(repetitions));
  std::string row_text;
  // Rows are concatenated in order, with no separator between them.
  for (const auto& row : rows)
    row_text += encode_frequency_row(row.frequencies, static_cast<double>(row.duration));

  // Used as the open upper end, so the last copy takes every template record from finale_start on.
  constexpr int64_t kEnd = INT64_MAX;
  OpList out;
  // Only a capacity hint. It matches the record count the header gives.
  out.reserve(973 + 144 * rows.size());
  copy_range(out, tmpl, 0, boundary("I_data_start"));
  append(out, generate_data_ops(build_encrypted_name(name), 0));
  // The +1 makes this range include the i_star_end record itself.
  copy_range(out, tmpl, boundary("I_z_response"), boundary("i_star_end") + 1);
  append(out, generate_data_ops(build_plaintext_data(name, repeat_chars), 0));
  copy_range(out, tmpl, boundary("i_del_start"), boundary("j_response_end") + 1);
  copy_range(out, tmpl, boundary("R_cmd_start"), boundary("R_data_start"));
  append(out, generate_data_ops(ascii(hex_field(repeat_value)), 0));
  copy_range(out, tmpl, boundary("R_z_response"), boundary("W_data_start"));
  append(out, generate_data_ops(ascii(row_text), 285));
  copy_range(out, tmpl, boundary("finale_start"), kEnd);
  // Gives op_num its position, which is what the copied template records lose by being spliced.
  renumber(out);
  return out;
}

}  // namespace pemf::tq40
