// Text conversions between the UTF-8 the bridge receives and speaks, and the
// per-code-point form the device takes (one byte per character).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace pemf {

// Decodes UTF-8 into code points. Throws std::invalid_argument naming the byte
// offset on malformed input (overlong forms, surrogates and truncated sequences
// included).
std::u32string utf8_to_u32(std::string_view utf8);

std::string u32_to_utf8(std::u32string_view text);
std::string code_point_to_utf8(char32_t c);

// Bytes read from a device (each byte one character, Latin-1) as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace pemf
