// VX118C field encoders: 48-character rows, the R data "00hh", the P data "000n",
// the 54-character ID string and the flash data. Pure; texts are code points.
//
// Case mapping of names (ID string upper case, compiled flash header lower case):
// ASCII letters and the Latin-1 letters that have a one-byte partner (à..þ and
// À..Þ, without ÷ and ×) change case; every other character, ß and ÿ included,
// stays as it is, so a name never changes length. Characters above 255 cannot be
// sent to the device; the treatment swap refuses them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/values.h"

namespace pemf::vx118c {

// Zero (either sign) and absent give "C350"; otherwise tenths of Hz.
std::string encode_frequency(std::optional<double> freq_hz);
std::string encode_duration(double minutes);  // seconds
// 10 frequency fields (missing ones 0.0), the duration field and "0000". Throws
// "Row should be 48 chars, got {n}" when a field overflows.
std::string encode_frequency_row(const std::vector<double>& frequencies, double duration_minutes);
std::string encode_repeats(const RepeatValue& count);  // clamped to 0..255
std::string encode_polarity_current(const std::string& polarity, int64_t current_ua);

char32_t to_upper(char32_t c);
char32_t to_lower(char32_t c);
std::u32string build_id_string(const std::u32string& name, bool is_compiled = false,
                               size_t max_len = 54);
// Single: "name,repeats" in 60 characters. With member names: "*name in lower
// case,repeats" in 60, then each member name in 60.
std::u32string build_flash_data(
    const std::u32string& name, const std::u32string& repeats_text,
    const std::optional<std::vector<std::u32string>>& treatment_names = std::nullopt);

}  // namespace pemf::vx118c
