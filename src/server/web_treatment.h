// Conversion of the web treatment (the JSON body of a store request) into each
// family's input. Pure; throws std::invalid_argument naming the offending field.
// Defaults apply only to absent keys: a null value fails.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "family_vx118c/treatment.h"
#include "link/values.h"

namespace pemf::server {

struct Tq40Input {
  std::string name;
  RepeatValue repeats;
  std::vector<FrequencyRow> rows;  // 7 frequencies each
};

Tq40Input convert_web_format_tq40(const nlohmann::ordered_json& web);
vx118c::TreatmentRecord convert_web_format_vx118c(const nlohmann::ordered_json& web);

}  // namespace pemf::server
