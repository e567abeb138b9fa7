// SPDX-License-Identifier: MIT
// The state of one conversion: images, cursors, header words, track table,
// option flags and what the conversion has to report. A conversion owns one
// Conversion object and passes it to every stage; nothing of it is shared
// between conversions, so any number may run at once.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MAX_TRACKS = 64;

// Time of a track that has no pending event; larger than every pending time.
constexpr uint32_t TRACK_FINISHED = 0xFFFFFFFF;

enum class Outcome : uint8_t { merged, copied, refused, failed };

// Why a conversion was refused or failed.
enum class Reason : uint8_t {
    none,
    no_header,        // refused: no "MThd" header chunk, or fewer than 14 bytes
    format,           // refused: format 2 or above
    too_many_tracks,  // refused: 64 tracks or more
    no_tracks,        // refused: a format other than 0 with no tracks
    track_missing,    // track chunk missing or not "MTrk"
    track_past_end,   // track chunk reaching past the end of the input
    no_status,        // running status with no status before it
    output_too_large, // output beyond the room of 1.5 times the input
    value_too_large,  // a delta-time or length beyond the largest written form
    out_of_memory,
    empty_input,
    input_too_large,
};

// How a track of the merge came to its end.
enum class TrackEnding : uint8_t { end_of_track, no_end, inside_event, not_reached };

// Called each time the merge's output has grown by about 1024 bytes.
using ProgressFn = void (*)(void* context, uint32_t output_bytes);

// Takes size bytes of the output that belong at offset in it. Pieces come in
// order, except the track length, which comes once the merge is done.
using OutputFn = void (*)(void* context, uint32_t offset, const uint8_t* data, size_t size);

struct Conversion {
    // Images. The input image holds the whole input file: either bytes of the
    // caller's (never changed) or loaded_image, owned by the conversion. The
    // output image has room for input_size + input_size / 2 bytes.
    const uint8_t* input_image = nullptr;
    uint32_t input_size = 0;
    uint8_t* loaded_image = nullptr;
    uint8_t* output_image = nullptr;
    size_t output_capacity = 0;
    uint32_t output_length = 0;
    // When set, the output image is kept at its size for the next conversion
    // instead of being shrunk to the output.
    bool keep_output_room = false;
    // When set (convert_file only), the output goes to output_sink as it is
    // made, and the output image is only a window of it: a merge's image holds
    // the bytes behind the first output_flushed of the output. Once the
    // conversion has succeeded, the whole output has been handed over.
    OutputFn output_sink = nullptr;
    void* output_context = nullptr;
    uint32_t output_window = 256 * 1024; // the room of a merge's image then, at least 64
    uint32_t output_flushed = 0;

    // Cursors. read_end is the limit of the read cursor: no byte at or behind it
    // is ever read through read_pos.
    const uint8_t* read_pos = nullptr;
    const uint8_t* read_end = nullptr;
    uint8_t* write_pos = nullptr;

    // Header words of the input.
    int16_t format = 0;
    uint16_t track_count = 0;
    uint16_t division = 0;

    // Track table, entries 0 to n-1. A recorded entry always satisfies
    // track_pos <= track_end <= the end of the input image.
    const uint8_t* track_pos[MAX_TRACKS] = {};
    uint32_t track_length[MAX_TRACKS] = {};
    const uint8_t* track_end[MAX_TRACKS] = {};
    uint32_t track_time[MAX_TRACKS] = {};

    // Output framing and merge results.
    uint8_t* length_field = nullptr;
    uint32_t last_end_time = 0;

    // Option flags: every_status starts at 1 (option r clears it),
    // note_off_as_on at 0 (option o sets it). Set before the conversion.
    uint16_t every_status = 1;
    uint16_t note_off_as_on = 0;

    ProgressFn progress = nullptr;
    void* progress_context = nullptr;

    // What happened, for the caller to tell.
    Outcome outcome = Outcome::failed;
    Reason reason = Reason::none;
    int reason_track = -1;
    bool merge_ran = false; // the merge reached its closing count
    uint32_t merge_bytes = 0;
    uint32_t bytes_after_tracks = 0;
    uint32_t track_events[MAX_TRACKS] = {};
    TrackEnding track_ending[MAX_TRACKS] = {};
    uint32_t track_passed_over[MAX_TRACKS] = {};
};

// Records why the conversion failed; the first reason recorded stands.
void fail_conversion(Conversion& state, Reason reason, int track = -1);

// Releases the images the conversion owns.
void release_images(Conversion& state);
