// SPDX-License-Identifier: MIT
// The frame of a format 0 output: header chunk and the head of its one track
// chunk, and the track length filled in after the merge.
#pragma once

#include "convert/state.hpp"

#include <cstdint>

// Bytes of the header chunk and the track chunk head.
constexpr uint32_t FRAME_SIZE = 22;

// Writes the 22-byte frame at write_pos with the input's division, records the
// track length field in length_field and leaves the cursor behind it. The
// caller has made room for FRAME_SIZE bytes.
void write_header(Conversion& state);

// Fills in the track chunk's length: the output_length bytes less the frame,
// in the image or, once the frame has been flushed, through the sink. The
// cursor does not move.
void close_track_chunk(Conversion& state);
