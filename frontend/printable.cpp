// SPDX-License-Identifier: MIT
#include "frontend/printable.hpp"

#include <cstdint>

namespace
{

constexpr char HEX[] = "0123456789abcdef";

} // namespace

// The backslash is escaped too, so a name holding a backslash and an n can be told from one
// holding a line feed.
std::string printable_path(const std::string& path)
{
    std::string out;
    for (const char c : path) {
        // Compared unsigned, so bytes from 0x80 up, as in UTF-8 names, are not taken for control
        // characters. Byte 0x1B gives digits 1 and b.
        const auto byte = static_cast<uint8_t>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string reason_words(const tracmeld_report& report)
{
    std::string text = tracmeld_reason_text(report.reason);
    // 0 means that the reason is about no single track.
    if (report.reason_track_number != 0) {
        text += " (track " + std::to_string(report.reason_track_number) + ")";
    }
    return text;
}
