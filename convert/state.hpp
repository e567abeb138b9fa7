// SPDX-License-Identifier: MIT
// The state of one conversion, in three parts and the input's: what is asked
// (options and callbacks), what is reported (outcome, reason, counts and
// per-track results) and the output window (output image, sink and what has
// gone to it); then the input image, cursors, header words and track table. A
// conversion owns one Conversion object and passes it to every stage; nothing
// of it is shared between conversions, so any number may run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

// Called each time the merge's output has grown by about 1024 bytes. It may
// throw: the conversion's images are freed on the way out.
using ProgressFn = void (*)(void* context, uint32_t output_bytes);

// Takes size bytes of the output that belong at offset in it. Pieces come in
// order, except the track length, which comes once the merge is done.
using OutputFn = void (*)(void* context, uint32_t offset, const uint8_t* data, size_t size);

// Frees an image's block when its owner goes, however the conversion ends.
struct FreeImage {
    void operator()(uint8_t* image) const;
};
using OwnedImage = std::unique_ptr<uint8_t, FreeImage>;

// A block for an image of size bytes; empty when there is no memory for it.
OwnedImage allocate_image(size_t size);

// What is asked: set before the conversion, never changed by it.
struct Request {
    // Option flags: every_status starts at 1 (option r clears it),
    // note_off_as_on at 0 (option o sets it).
    uint16_t every_status = 1;
    uint16_t note_off_as_on = 0;

    ProgressFn progress = nullptr;
    void* progress_context = nullptr;

    // Threads a merge may use. Above 1, an input of windowed_from bytes or
    // more is merged in windows of the merged order on that many threads, the
    // output the same to the byte.
    uint16_t merge_threads = 1;
    uint32_t windowed_from = 2u << 20;
    // Events of a track between two of its checkpoints, and events of a
    // window, about; the windows are cut at checkpoints' times.
    uint32_t checkpoint_events = 256;
    uint32_t window_events = 128 * 1024;
    // For tests: the windowed merge for every merge, whatever its size and
    // thread count.
    bool windows_forced = false;
    // For tests: the first pass cuts tracks in pieces of this many bytes and
    // reads each as many events ahead; 0 leaves it to the thread count.
    uint32_t scan_piece_bytes = 0;
};

// What happened, for the caller to tell.
struct Report {
    Outcome outcome = Outcome::failed;
    Reason reason = Reason::none;
    int reason_track = -1;
    bool merge_ran = false; // the merge reached its closing count
    uint32_t merge_bytes = 0;
    uint32_t merge_windows = 0; // windows of a merge in windows, 0 on one thread
    uint32_t bytes_after_tracks = 0;
    uint32_t track_events[MAX_TRACKS] = {};
    TrackEnding track_ending[MAX_TRACKS] = {};
    uint32_t track_passed_over[MAX_TRACKS] = {};
};

// Where the output goes. The output image has room for input_size +
// input_size / 2 bytes, or only for a window of them when a sink takes the
// output as it is made.
struct OutputWindow {
    OwnedImage output_image;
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
    // The write cursor in the output image.
    uint8_t* write_pos = nullptr;
};

struct Conversion {
    Request request;
    Report report;
    OutputWindow output;

    // The input image holds the whole input file: either bytes of the caller's
    // (never changed) or loaded_image, owned by the conversion.
    const uint8_t* input_image = nullptr;
    uint32_t input_size = 0;
    OwnedImage loaded_image;

    // Cursors. read_end is the limit of the read cursor: no byte at or behind it
    // is ever read through read_pos.
    const uint8_t* read_pos = nullptr;
    const uint8_t* read_end = nullptr;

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
};

// Records why the conversion failed; the first reason recorded stands.
void fail_conversion(Conversion& state, Reason reason, int track = -1);

// Releases the images the conversion owns before it goes.
void release_images(Conversion& state);
