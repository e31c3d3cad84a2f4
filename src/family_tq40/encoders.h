// TQ40 field encoders: frequencies, durations and the repeat count as hexadecimal
// text, the name in the device's name shift (I data) and the plaintext data (i data).
// Pure; texts are sequences of code points, one byte each on the wire.
#pragma once

#include <string>
#include <vector>

#include "link/values.h"

namespace pemf::tq40 {

std::string encode_frequency(double freq_hz);  // tenths of Hz
std::string encode_duration(double minutes);   // seconds
// 7 frequency fields (missing ones "0000", extra ones ignored), the duration field
// and "0000". Throws "Row should be 36 chars, got {n}" when a field overflows.
std::string encode_frequency_row(const std::vector<double>& frequencies, double duration_minutes);
std::string encode_repetitions(const RepeatValue& count);
char32_t encrypt_char(char32_t c);
// The name fitted to 52 characters, "$" and NUL, every code shifted up by 32.
std::u32string build_encrypted_name(const std::u32string& name, size_t max_len = 54);
// "name,count" fitted to 60 characters, then the name fitted to 60 and cut to 59.
std::u32string build_plaintext_data(const std::u32string& name, const std::u32string& repetitions);

}  // namespace pemf::tq40
