// The VX118C storage template: every step of one complete storage run of a single
// treatment of six rows, 1846 records, op_num = position, stage 1 for 0-85 and 2
// from 86 on. Constant, shared read-only. BOUNDARIES names the op numbers that
// divide it; the treatment swap copies the ranges between them.
#pragma once

#include <array>
#include <string_view>
#include <utility>

#include "link/op_script.h"
#include "link/operation.h"

namespace pemf::vx118c {

const OpList& protocol_operations();
inline const OpList& VX118C_PROTOCOL = protocol_operations();

inline constexpr std::array<std::pair<std::string_view, int64_t>, 24> BOUNDARIES = {{
    {"I_cmd_start", 86},   {"I_data_start", 91},  {"I_data_end", 305},     {"I_z_response", 306},
    {"i_cmd_start", 308},  {"i_data_start", 313}, {"i_data_end", 551},     {"i_del_start", 552},
    {"i_z_response", 557}, {"j_cmd_start", 558},  {"j_response_end", 624}, {"R_cmd_start", 625},
    {"R_data_start", 630}, {"R_data_end", 644},   {"R_z_response", 646},   {"P_cmd_start", 647},
    {"P_data_start", 652}, {"P_data_end", 666},   {"P_z_response", 668},   {"W_cmd_start", 669},
    {"W_data_start", 674}, {"W_data_end", 1826},  {"finale_start", 1827},  {"protocol_end", 1845},
}};

constexpr int64_t boundary(std::string_view key) { return find_boundary(BOUNDARIES, key); }

}  // namespace pemf::vx118c
