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

// Where a window of the merged order begins: each track's pending event, the
// first at or after the window's first time, and what the events before the
// window left behind. The window holds the events before end_time.
struct WindowStart {
    const uint8_t* track_pos[MAX_TRACKS];
    uint32_t track_time[MAX_TRACKS]; // TRACK_FINISHED for a track already finished
    uint8_t in_status[MAX_TRACKS];
    uint8_t out_status; // of the last channel event written, 0 after meta, sysex, End of Track
    uint32_t last_time; // of the last event written
    uint32_t end_time;
};

// Where the output stood at each event of a window that wrote nothing (an End
// of Track, an event cut off by its track's end): one at most per track.
struct SilentEvents {
    uint32_t offset[MAX_TRACKS];
    int count;
};

// Merges one window as merge_tracks merges the same events, into window's
// output image from its write_pos on, without the closing End of Track. The
// window's track_end entries are the input's. Returns 0, or -1 with the reason
// recorded in window.
int16_t merge_window(Conversion& window, int16_t track_count, const WindowStart& start,
                     SilentEvents& silent);
