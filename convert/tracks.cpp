// SPDX-License-Identifier: MIT
#include "convert/tracks.hpp"

#include "midifile/fields.hpp"

namespace
{
constexpr uint32_t CHUNK_HEAD_SIZE = 8;
}

int16_t read_track_header(Conversion& state, int16_t track)
{
    const auto left = static_cast<uint32_t>(state.read_end - state.read_pos);
    // The size test runs first, so the tag and length bytes are read only when present.
    if (left < CHUNK_HEAD_SIZE || tag_differs(state.read_pos, "MTrk", 4) != 0) {
        fail_conversion(state, Reason::track_missing, track);
        return -1;
    }
    const uint32_t length = get_be32(state.read_pos + 4);
    // left is at least 8 here, so the subtraction cannot wrap, as adding 8 to a huge length could;
    // with 20 bytes left, length 12 passes and 13 fails.
    if (length > left - CHUNK_HEAD_SIZE) {
        fail_conversion(state, Reason::track_past_end, track);
        return -1;
    }
    state.read_pos += CHUNK_HEAD_SIZE;
    state.track_pos[track] = state.read_pos;
    state.track_length[track] = length;
    state.track_end[track] = state.read_pos + length;
    state.read_pos += length;
    return 0;
}
