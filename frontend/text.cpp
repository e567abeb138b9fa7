// SPDX-License-Identifier: MIT
#include "frontend/text.hpp"

#include <cstdint>

namespace
{

// Turns a path's raw bytes into the inside of a JSON string, one sequence at a time. utf8_length
// judges the bytes at the current position; by its answer append_json_string copies or escapes
// them, then moves on. The result is appended to what out already holds, without surrounding
// quotes.
constexpr char HEX[] = "0123456789abcdef";

bool is_continuation(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence that starts at text[pos], or 0.
size_t utf8_length(const std::string& text, size_t pos)
{
    // Past the end this reads as 0, which is below low and no continuation byte, so a sequence cut
    // off by the end is rejected without a bounds check of its own.
    const auto at = [&](size_t offset) {
        return pos + offset < text.size() ? static_cast<uint8_t>(text[pos + offset]) : uint8_t{0};
    };
    const uint8_t lead = at(0);
    if (lead < 0x80) {
        return 1;
    }
    // The range of the second byte, which rules out overlong forms, the
    // surrogates and code points beyond U+10FFFF.
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? uint8_t{0xA0} : uint8_t{0x80};
        // ED 9F BF is U+D7FF, the last code point before the surrogates, so ED A0 is rejected.
        high = lead == 0xED ? uint8_t{0x9F} : uint8_t{0xBF};
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? uint8_t{0x90} : uint8_t{0x80};
        high = lead == 0xF4 ? uint8_t{0x8F} : uint8_t{0xBF};
    } else {
        return 0;
    }
    if (at(1) < low || at(1) > high) {
        return 0;
    }
    for (size_t i = 2; i < length; ++i) {
        if (!is_continuation(at(i))) {
            return 0;
        }
    }
    return length;
}

void append_hex_escape(std::string& out, const char* prefix, uint8_t byte)
{
    out += prefix;
    out += HEX[byte >> 4];
    out += HEX[byte & 0x0F];
}

} // namespace

void append_json_string(std::string& out, const std::string& path)
{
    size_t pos = 0;
    while (pos < path.size()) {
        const auto byte = static_cast<uint8_t>(path[pos]);
        const size_t length = utf8_length(path, pos);
        if (length == 0) {
            append_hex_escape(out, "\\udc", byte);
            ++pos;
            continue;
        }
        if (length > 1) {
            out.append(path, pos, length);
        } else if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte < 0x20) {
            append_hex_escape(out, "\\u00", byte);
        } else {
            out += static_cast<char>(byte);
        }
        pos += length;
    }
}
