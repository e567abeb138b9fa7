// SPDX-License-Identifier: MIT
#include "midifile/fields.hpp"

int16_t tag_differs(const uint8_t* pos, const char* tag, int16_t count)
{
    for (int16_t i = 0; i < count; ++i) {
        // Compared as unsigned: a plain char of 0x80 or more may be negative and never match.
        if (pos[i] != static_cast<uint8_t>(tag[i])) {
            return 1;
        }
    }
    return 0;
}

uint16_t get_be16(const uint8_t* pos)
{
    return static_cast<uint16_t>((pos[0] << 8) | pos[1]);
}

uint32_t get_be32(const uint8_t* pos)
{
    // Widened before shifting: as int, a top byte of 0x80 or more would reach the sign bit.
    return (uint32_t{pos[0]} << 24) | (uint32_t{pos[1]} << 16) | (uint32_t{pos[2]} << 8) |
           uint32_t{pos[3]};
}

void put_be16(uint8_t* pos, uint16_t value)
{
    pos[0] = static_cast<uint8_t>(value >> 8);
    pos[1] = static_cast<uint8_t>(value);
}

void put_be32(uint8_t* pos, uint32_t value)
{
    // Each cast keeps the low eight bits: 0x180 is stored as 00 00 01 80.
    pos[0] = static_cast<uint8_t>(value >> 24);
    pos[1] = static_cast<uint8_t>(value >> 16);
    pos[2] = static_cast<uint8_t>(value >> 8);
    pos[3] = static_cast<uint8_t>(value);
}
