// SPDX-License-Identifier: MIT
#include "convert/framing.hpp"

#include "convert/state.hpp"
#include "midifile/fields.hpp"

#include <cstring>

namespace
{
void write_tag(const char* tag)
{
    std::memcpy(g_write_pos, tag, 4);
    g_write_pos += 4;
}
} // namespace

void write_header()
{
    write_tag("MThd");
    put_be32(g_write_pos, 6);
    g_write_pos += 4;
    put_be16(g_write_pos, 0); // format 0
    g_write_pos += 2;
    put_be16(g_write_pos, 1); // one track chunk
    g_write_pos += 2;
    put_be16(g_write_pos, g_division);
    g_write_pos += 2;
    write_tag("MTrk");
    g_length_field = g_write_pos;
    put_be32(g_write_pos, 0); // filled in once the merge is done
    g_write_pos += 4;
}

void close_track_chunk()
{
    put_be32(g_length_field, static_cast<uint32_t>(g_write_pos - g_length_field - 4));
}
