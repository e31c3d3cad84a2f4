// The TQ40 storage template: every step of one complete storage run, 1831 records,
// op_num = position, stage 1 for 0-85 and 2 from 86 on. Constant, shared read-only.
// BOUNDARIES names the op numbers that divide it; the treatment swap copies the
// ranges between the boundaries it uses and regenerates the rest.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "link/op_script.h"
#include "link/operation.h"

namespace pemf::tq40 {

const OpList& protocol_operations();
inline const OpList& TQ40_PROTOCOL = protocol_operations();

inline constexpr std::array<std::pair<std::string_view, int64_t>, 21> BOUNDARIES = {{
    {"I_cmd_start", 86},    {"I_data_start", 91},  {"I_data_end", 305},   {"I_z_response", 306},
    {"i_cmd_start", 308},   {"i_star_end", 316},   {"i_data_start", 317}, {"i_data_end", 791},
    {"i_del_start", 792},   {"i_z_response", 796}, {"j_cmd_start", 797},  {"j_response_end", 923},
    {"R_cmd_start", 924},   {"R_data_start", 929}, {"R_data_end", 943},   {"R_z_response", 944},
    {"W_cmd_start", 946},   {"W_data_start", 951}, {"W_data_end", 1811},  {"finale_start", 1812},
    {"protocol_end", 1830},
}};

// The op number of a BOUNDARIES key; a key that is not in the table does not compile
// when used in a constant expression.
constexpr int64_t boundary(std::string_view key) { return find_boundary(BOUNDARIES, key); }

}  // namespace pemf::tq40
