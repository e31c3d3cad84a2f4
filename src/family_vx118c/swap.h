// The VX118C treatment swap: the storage operation list for a treatment record,
// 692 + 192 per row + 240 per member name records, renumbered from 0. Pure; the
// template is only read. Throws std::invalid_argument before returning any list
// when a required field is missing, a name is not valid UTF-8 or holds a character
// above 255, the repeat count or current is not a whole number, or a row does not
// encode.
#pragma once

#include "family_vx118c/treatment.h"
#include "link/operation.h"

namespace pemf::vx118c {

OpList swap_treatment(const OpList& template_ops, const TreatmentRecord& treatment);

}  // namespace pemf::vx118c
