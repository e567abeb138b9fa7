// SPDX-License-Identifier: MIT
// The merge of one large input on several threads. A first pass reads every
// track, the tracks in parallel, keeping a checkpoint every few thousand
// events; the merged order is cut into windows at checkpoints' times; a crew
// of threads merges windows, each into a buffer of its own, a fixed number of
// them at once; the calling thread puts the windows' bytes into the output in
// order and makes the progress calls the merge on one thread makes.
#pragma once

#include "convert/state.hpp"

#include <cstdint>

// Merges tracks 0 to track_count-1 of the track table in windows, to the same
// output, report and progress calls as merge_tracks. Returns 1, with nothing
// changed, when the input is left to merge_tracks: the windowed merge is not
// asked for or does not pay at its size (Request), or the first pass finds
// what might fail the merge or tell of it otherwise than a merge in windows
// can (an event without status, a value beyond the largest written form, an
// output that might outgrow its room, a window too large to hold). Else 0, or
// -1 with the reason recorded, as merge_tracks returns.
int16_t merge_tracks_in_windows(Conversion& state, int16_t track_count);
