// SPDX-License-Identifier: MIT
// One track read as the merge takes its events, without writing them: where
// its pending event starts, its time, the input's running status, what the
// track's last event taken leaves the output's status at, and the most bytes
// its events take in the output. The windowed merge reads every track this way
// first, and again to find where a window starts.
#pragma once

#include "convert/state.hpp"

#include <cstdint>

struct TrackScan {
    const uint8_t* pos; // the pending event's first byte, behind its delta-time
    const uint8_t* end;
    uint32_t time;        // of the pending event; TRACK_FINISHED once finished
    uint32_t last_time;   // once finished but for irregular: the latest time read
    uint32_t delta_bytes; // of the pending event's delta-time in the input
    uint8_t in_status;    // last status read on the channel event path, 0 before
    // What the last event written or End of Track met left: the status of the
    // output's last channel event, 0 after meta, sysex and End of Track.
    uint8_t out_status;
    bool has_taken;        // an event has been written or End of Track met
    bool irregular;        // an input the merge on one thread is left to tell
    uint32_t taken_time;   // of that event
    uint32_t written_time; // of the last event written, 0 before the first
    uint32_t end_time;     // of the End of Track event, 0 without one
    uint32_t events;       // events written
    uint64_t output_bound; // the most bytes the events written take in the output
    TrackEnding ending;
    uint32_t passed_over;
};

// Reads the first delta-time of the track data from pos to end.
void start_track_scan(TrackScan& scan, const uint8_t* pos, const uint8_t* end);

// Takes the pending event as the merge takes it. A track that fails the merge
// there (no status, a value beyond the largest written form, a time at its
// limit) or whose delta-time might reach beyond the largest written form is
// marked irregular and finished.
void step_track_scan(TrackScan& scan, bool note_off_as_on);

// Takes events while the pending one lies before time_limit, at most
// step_limit of them; the steps taken. The same as that many calls of
// step_track_scan, with the common channel event taken in place.
uint32_t scan_track_until(TrackScan& scan, uint32_t time_limit, uint32_t step_limit,
                          bool note_off_as_on);
