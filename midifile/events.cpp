// SPDX-License-Identifier: MIT
#include "midifile/events.hpp"

uint32_t read_varlen(const uint8_t*& pos, const uint8_t* end)
{
    uint32_t value = 0;
    const uint8_t* after = read_varlen_at(pos, end, &value);
    // A null return means every byte up to end had its high bit set, or none were left.
    if (after == nullptr) {
        pos = end;
        return 0;
    }
    pos = after;
    return value;
}

void write_varlen(uint8_t*& pos, uint32_t value)
{
    pos = write_varlen_at(pos, value);
}
