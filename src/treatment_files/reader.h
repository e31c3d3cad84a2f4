// Treatment text files: a header line, "name,total minutes", "repeats,x", then one
// frequency row per line up to a line "V". Lines are trimmed; fields are the pieces
// between commas and are not trimmed (white space around a number is accepted, a
// field of white space alone is present and not a number). Files are UTF-8.
// Every error names the file and the line: "shoulder.txt:5: field 10 is not a whole
// number: '2.5'".
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "family_vx118c/treatment.h"
#include "link/operation.h"
#include "link/values.h"

namespace pemf::treatment_files {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace vx118c {

// Rows of 10 frequencies (empty or missing fields 0.0), duration field 10 (default 1),
// polarity field 11 upper-cased and current field 12 from the last row giving them
// (defaults "A" and 100). Sets neither is_compiled nor treatment_names.
pemf::vx118c::TreatmentRecord parse_treatment_file(const std::string& filepath);
// The same for a file's text; `label` names it in errors.
pemf::vx118c::TreatmentRecord parse_treatment_text(const std::string& label,
                                                   const std::string& text);

pemf::vx118c::TreatmentRecord create_treatment(std::string name, RepeatValue repeats,
                                               std::string polarity, RepeatValue current,
                                               std::vector<FrequencyRow> rows);

// The members' rows in file order under one name, with the members' names.
pemf::vx118c::TreatmentRecord create_compiled_treatment(
    const std::string& compiled_name, const std::vector<std::string>& treatment_files,
    RepeatValue repeats = int64_t{0}, std::string polarity = "A",
    RepeatValue current = int64_t{100});

OpList swap_from_file(const OpList& template_ops, const std::string& treatment_filepath);

}  // namespace vx118c

namespace tq40 {

struct Treatment {
  std::string name;
  int64_t repeats = 0;
  std::vector<FrequencyRow> rows;  // 7 frequencies each
};

// Every row needs fields 0-6 and 10, present and numeric.
Treatment parse_treatment_file(const std::string& filepath);
Treatment parse_treatment_text(const std::string& label, const std::string& text);

}  // namespace tq40
}  // namespace pemf::treatment_files
