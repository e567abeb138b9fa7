// SPDX-License-Identifier: MIT
// Track merge: the events of all tracks into the one output track.
#pragma once

#include "convert/state.hpp"

#include <cstdint>

// Merges tracks 0 to track_count-1 of the track table into the output image at
// write_pos, in time order with ties to the lower track, and closes the track
// with one End of Track event at the latest End of Track time. Calls the
// progress callback each time the output has grown by 1024 bytes, sets
// output_length, merge_ran and merge_bytes (the count of the closing line) and
// leaves write_pos behind the last byte. Returns 0, or -1 with the reason
// recorded when the output image is full or the track data cannot be written
// as a valid file. Never reads past a track's end and never writes past the
// output image's room.
int16_t merge_tracks(Conversion& state, int16_t track_count);
