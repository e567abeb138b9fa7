// SPDX-License-Identifier: MIT
#include "support/smf_bytes.hpp"

#include <cctype>
#include <cstdio>
#include <stdexcept>

// Turns hex text into bytes and wraps them in the chunks of a Standard MIDI File, and turns bytes
// back into hex for messages. Text is parsed one digit at a time, so digits pair up even across
// separators, and a stray character or an unpaired digit throws. Whole files are put together from
// a header chunk and one chunk for each track, with lengths and header words written high byte
// first.
Bytes hex(const std::string& text)
{
    Bytes out;
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == ',' || c == '\n') {
            continue;
        }
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            throw std::invalid_argument("not a hex digit in fixture: " + text);
        }
        const int digit = std::isdigit(static_cast<unsigned char>(c)) != 0
                              ? c - '0'
                              : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        if (high < 0) {
            high = digit;
        } else {
            // For "3C" the stored 3 and the new 12 give 3 * 16 + 12 = 60.
            out.push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits in fixture: " + text);
    }
    return out;
}

// The tag must have at least four readable characters; exactly four are copied.
Bytes chunk(const char* tag, const Bytes& data)
{
    Bytes out(tag, tag + 4);
    const auto length = static_cast<uint32_t>(data.size());
    // Shifts of 24, 16, 8 and 0 put the high byte first: a length of 35 becomes 00 00 00 23.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(length >> shift));
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes header_chunk(uint16_t format, uint16_t track_count, uint16_t division)
{
    // Each word is split high byte first, so a division of 480 is written as 01 E0.
    return chunk("MThd", {static_cast<uint8_t>(format >> 8), static_cast<uint8_t>(format),
                          static_cast<uint8_t>(track_count >> 8), static_cast<uint8_t>(track_count),
                          static_cast<uint8_t>(division >> 8), static_cast<uint8_t>(division)});
}

Bytes smf(uint16_t format, const std::vector<Bytes>& tracks, uint16_t division)
{
    Bytes out = header_chunk(format, static_cast<uint16_t>(tracks.size()), division);
    for (const Bytes& track : tracks) {
        const Bytes track_chunk = chunk("MTrk", track);
        out.insert(out.end(), track_chunk.begin(), track_chunk.end());
    }
    return out;
}

Bytes format0_file(const Bytes& track_data, uint16_t division)
{
    return concat({header_chunk(0, 1, division), chunk("MTrk", track_data)});
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::string to_hex(const Bytes& bytes)
{
    std::string out;
    // Room for two digits, the space and the terminating null.
    char digits[4];
    for (const uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        out += digits;
    }
    // Drops the space after the last byte; with no bytes there is nothing to drop.
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

std::vector<Bytes> tracks_from_hex(const std::vector<std::string>& texts)
{
    std::vector<Bytes> tracks;
    tracks.reserve(texts.size());
    for (const std::string& text : texts) {
        tracks.push_back(hex(text));
    }
    return tracks;
}
