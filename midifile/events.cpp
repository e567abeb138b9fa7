// SPDX-License-Identifier: MIT
#include "midifile/events.hpp"

#include "convert/state.hpp"

uint32_t read_varlen()
{
    uint32_t value = 0;
    const uint8_t* after = read_varlen_at(g_read_pos, g_read_end, &value);
    if (after == nullptr) {
        g_read_pos = g_read_end;
        return 0;
    }
    g_read_pos = after;
    return value;
}

void write_varlen(uint32_t value)
{
    g_write_pos = write_varlen_at(g_write_pos, value);
}
