// Operation records as JSON objects, for people who inspect and diff operation lists.
#pragma once

#include <nlohmann/json.hpp>

#include "link/operation.h"

namespace pemf {

// The record's fields under their record names ("char" for `ch`), absent fields left
// out, in field order.
nlohmann::ordered_json operation_to_json(const Operation& op);

}  // namespace pemf
