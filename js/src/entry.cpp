// SPDX-License-Identifier: MIT
// The WebAssembly side of the npm package. The JavaScript side copies the input into a
// buffer from tm_input, calls tm_convert, reads the result words and the output, and calls
// tm_release, which leaves the heap as it was before the conversion.
#include "tracmeld/tracmeld.h"

#include <cstdint>
#include <cstdlib>
#include <malloc.h>

// Supplied by the JavaScript side: the output's byte count while a merge runs.
extern "C" __attribute__((import_module("tracmeld"), import_name("progress"))) void
js_progress(uint32_t output_bytes);

namespace
{

// The result of the last conversion as 32-bit words, in the order converter.js reads them.
enum ResultWord : unsigned {
    OUTCOME,
    REASON,
    REASON_TRACK,
    FORMAT,
    TRACK_COUNT,
    DIVISION,
    MERGE_RAN,
    MERGE_BYTES,
    EVENTS_LOW,
    EVENTS_HIGH,
    BYTES_AFTER_TRACKS,
    TRACKS_PASSED_OVER,
    OUTPUT,
    OUTPUT_SIZE,
    FIRST_TRACK // then events, ending and bytes passed over of each track
};
constexpr unsigned WORDS_PER_TRACK = 3;
constexpr unsigned RESULT_WORDS = FIRST_TRACK + WORDS_PER_TRACK * TRACMELD_MAX_TRACKS;

uint32_t g_result[RESULT_WORDS];
unsigned char* g_output = nullptr;

void forward_progress(void* /*context*/, uint32_t output_bytes)
{
    js_progress(output_bytes);
}

} // namespace

extern "C" {

// A buffer of size bytes (at least one) for the next input; NULL when memory ran out.
unsigned char* tm_input(uint32_t size)
{
    return static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1));
}

// Converts size bytes at input (from tm_input, released here) with the library's flags,
// calling the JavaScript progress function when with_progress is not 0. Returns the
// result words; the output they point to stays until tm_release.
const uint32_t* tm_convert(unsigned char* input, uint32_t size, uint32_t flags,
                           uint32_t with_progress)
{
    tracmeld_report report{};
    report.struct_size = sizeof report;
    size_t output_size = 0;
    const tracmeld_outcome outcome =
        tracmeld_convert_ex(input, size, flags, &g_output, &output_size, &report,
                            with_progress != 0 ? forward_progress : nullptr, nullptr);
    std::free(input);
    g_result[OUTCOME] = static_cast<uint32_t>(outcome);
    g_result[REASON] = report.reason;
    g_result[REASON_TRACK] = static_cast<uint32_t>(report.reason_track);
    g_result[FORMAT] = report.format;
    g_result[TRACK_COUNT] = report.track_count;
    g_result[DIVISION] = report.division;
    g_result[MERGE_RAN] = report.merge_ran;
    g_result[MERGE_BYTES] = report.merge_bytes;
    g_result[EVENTS_LOW] = static_cast<uint32_t>(report.events);
    g_result[EVENTS_HIGH] = static_cast<uint32_t>(report.events >> 32);
    g_result[BYTES_AFTER_TRACKS] = report.bytes_after_tracks;
    g_result[TRACKS_PASSED_OVER] = report.tracks_passed_over;
    g_result[OUTPUT] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_output));
    g_result[OUTPUT_SIZE] = static_cast<uint32_t>(output_size);
    for (size_t track = 0; track < TRACMELD_MAX_TRACKS; ++track) {
        uint32_t* words = g_result + FIRST_TRACK + size_t{WORDS_PER_TRACK} * track;
        words[0] = report.tracks[track].events;
        words[1] = report.tracks[track].ending;
        words[2] = report.tracks[track].bytes_passed_over;
    }
    return g_result;
}

// Releases the output of the last conversion.
void tm_release()
{
    tracmeld_free(g_output);
    g_output = nullptr;
    g_result[OUTPUT] = 0;
    g_result[OUTPUT_SIZE] = 0;
}

// Bytes of the heap handed out by malloc and not yet released.
uint32_t tm_heap_in_use()
{
    return static_cast<uint32_t>(mallinfo().uordblks);
}
}
