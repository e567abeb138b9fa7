// SPDX-License-Identifier: MIT
#include "convert/tracks.hpp"

#include "convert/state.hpp"
#include "midifile/fields.hpp"

namespace
{
constexpr uint32_t CHUNK_HEAD_SIZE = 8;
}

int16_t read_track_header(int16_t track)
{
    const auto left = static_cast<uint32_t>(g_read_end - g_read_pos);
    if (left < CHUNK_HEAD_SIZE || tag_differs(g_read_pos, "MTrk", 4) != 0) {
        return -1;
    }
    const uint32_t length = get_be32(g_read_pos + 4);
    if (length > left - CHUNK_HEAD_SIZE) {
        return -1;
    }
    g_read_pos += CHUNK_HEAD_SIZE;
    g_track_pos[track] = g_read_pos;
    g_track_length[track] = length;
    g_track_end[track] = g_read_pos + length;
    g_read_pos += length;
    return 0;
}
