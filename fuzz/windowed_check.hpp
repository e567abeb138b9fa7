// SPDX-License-Identifier: MIT
// The merge in windows against the merge on one thread, on the same bytes:
// the fuzz target and the tests share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How the windowed merge is forced: threads, events between checkpoints and
// events per window, far fewer than its defaults, so that small inputs cross
// many windows.
struct WindowedRun {
    uint16_t threads;
    uint32_t checkpoint_events;
    uint32_t window_events;
    uint32_t piece_bytes; // of the first pass's pieces, 0 for its own choice
};

// The runs every input is compared at: each thread count, each with other
// spacings.
extern const std::vector<WindowedRun> WINDOWED_RUNS;

// What a conversion tells, with the output laid out from a sink's pieces when
// sink_window is not 0.
struct Told {
    int16_t result = 0;
    int outcome = 0;
    int reason = 0;
    int reason_track = -1;
    bool merge_ran = false;
    uint32_t merge_bytes = 0;
    uint32_t merge_windows = 0;
    uint32_t output_length = 0;
    uint32_t last_end_time = 0;
    std::vector<uint32_t> progress;
    std::vector<uint32_t> track_events;
    std::vector<int> track_endings;
    std::vector<uint32_t> track_passed_over;
    std::vector<uint8_t> output;
};

// Converts size bytes at data under options (bit 0: -r, bit 1: -o), on one
// thread (run null) or in windows as run forces, into a whole image or
// through a sink with an image of sink_window bytes.
Told convert_told(const uint8_t* data, size_t size, int options, const WindowedRun* run,
                  uint32_t sink_window);

// Empty when the two tell the same (but for merge_windows); else the first
// difference.
std::string told_difference(const Told& one_thread, const Told& windowed);

// Empty when the windowed merge forced as run tells what the merge on one
// thread tells; else the first difference.
std::string windowed_difference(const uint8_t* data, size_t size, int options,
                                const WindowedRun& run, uint32_t sink_window = 0);
