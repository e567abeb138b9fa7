// SPDX-License-Identifier: MIT
#include "convert/framing.hpp"

#include "midifile/fields.hpp"

#include <cstring>

namespace
{
void write_tag(uint8_t*& pos, const char* tag)
{
    std::memcpy(pos, tag, 4);
    pos += 4;
}
} // namespace

void write_header(Conversion& state)
{
    uint8_t*& pos = state.output.write_pos;
    write_tag(pos, "MThd");
    put_be32(pos, 6);
    pos += 4;
    put_be16(pos, 0); // format 0
    pos += 2;
    put_be16(pos, 1); // one track chunk
    pos += 2;
    put_be16(pos, state.division);
    pos += 2;
    write_tag(pos, "MTrk");
    state.length_field = pos;
    put_be32(pos, 0); // filled in once the merge is done
    pos += 4;
}

void close_track_chunk(Conversion& state)
{
    const OutputWindow& output = state.output;
    const uint32_t length = output.output_length - FRAME_SIZE;
    if (output.output_flushed == 0) {
        put_be32(state.length_field, length);
        return;
    }
    // The frame has gone to the sink already.
    uint8_t field[4];
    put_be32(field, length);
    output.output_sink(output.output_context, FRAME_SIZE - 4, field, sizeof field);
}
