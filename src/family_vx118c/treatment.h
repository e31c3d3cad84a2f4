// The VX118C treatment record. The five required fields may be absent (a record
// built from outside input); the treatment swap refuses such a record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/values.h"

namespace pemf::vx118c {

struct TreatmentRecord {
  std::optional<std::string> name;                // UTF-8
  RepeatValue repeats;                            // whole number; the device keeps 0..255
  std::optional<std::string> polarity;            // "A"/"a" alternating, anything else positive
  RepeatValue current;                            // µA as received; its integer value is sent
  std::optional<std::vector<FrequencyRow>> rows;  // 10 frequencies each
  bool is_compiled = false;
  std::optional<std::vector<std::string>> treatment_names;  // member names, UTF-8

  bool operator==(const TreatmentRecord&) const = default;
};

}  // namespace pemf::vx118c
