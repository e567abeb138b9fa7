// SPDX-License-Identifier: MIT
// Track table: where each track chunk of the input image lies.
#pragma once

#include "convert/state.hpp"

#include <cstdint>

// Records the track chunk at read_pos in entry track and moves the cursor past
// the whole chunk: 0. Returns -1, with the cursor and the entry unchanged and
// the reason recorded, when the bytes there are not an "MTrk" head or the chunk
// reaches past the image.
int16_t read_track_header(Conversion& state, int16_t track);
