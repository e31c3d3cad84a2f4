// The TQ40 treatment swap: the storage operation list for a treatment, built from
// the template's copied ranges and freshly generated I, i, R and W data.
// Pure; the template is only read. Throws std::invalid_argument (with the message
// the store request answers) before returning any list when the name is not valid
// UTF-8 or holds a character the TQ40 cannot take, the repeat count is not a whole
// number, a number or a text holding a whole number, or a row does not encode.
#pragma once

#include <string>
#include <vector>

#include "link/operation.h"
#include "link/values.h"

namespace pemf::tq40 {

// 973 records plus 144 per row (for a 4-character R data); renumbered from 0.
OpList swap_treatment(const OpList& template_ops, const std::string& name_utf8,
                      const RepeatValue& repetitions, const std::vector<FrequencyRow>& rows);

// Throws unless every character of the name can be sent in both the shifted name and
// the plaintext data ("Name character 'é' cannot be sent to a TQ40").
void check_name(const std::u32string& name);

}  // namespace pemf::tq40
