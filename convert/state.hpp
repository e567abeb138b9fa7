// SPDX-License-Identifier: MIT
// Process-wide conversion state: one instance for the run, zero at program start
// unless noted. The images, cursors, header words, track table and option flags
// live here so that every stage of the conversion sees the same run.
#pragma once

#include <cstdint>

constexpr int MAX_TRACKS = 64;

// Time of a track that has no pending event; larger than every pending time.
constexpr uint32_t TRACK_FINISHED = 0xFFFFFFFF;

// Images. The input image holds the whole input file; the output image is
// allocated with room for g_input_size + g_input_size / 2 bytes.
extern uint8_t* g_input_image;
extern uint32_t g_input_size;
extern uint8_t* g_output_image;
extern uint32_t g_output_length;

// Cursors. g_read_end is the limit of the read cursor: no byte at or behind it
// is ever read through g_read_pos.
extern const uint8_t* g_read_pos;
extern const uint8_t* g_read_end;
extern uint8_t* g_write_pos;

// Header words of the input.
extern int16_t g_format;
extern uint16_t g_division;

// Track table, entries 0 to n-1. A recorded entry always satisfies
// g_track_pos <= g_track_end <= the end of the input image.
extern const uint8_t* g_track_pos[MAX_TRACKS];
extern uint32_t g_track_length[MAX_TRACKS];
extern const uint8_t* g_track_end[MAX_TRACKS];
extern uint32_t g_track_time[MAX_TRACKS];

// Output framing and merge results.
extern uint8_t* g_length_field;
extern uint32_t g_last_end_time;

// Option flags: g_every_status starts at 1 (option r clears it), g_note_off_as_on
// at 0 (option o sets it). Written by the front end before the conversion.
extern uint16_t g_every_status;
extern uint16_t g_note_off_as_on;

// Releases both images and returns every variable above to its start value, so
// that the next conversion in this process starts as a fresh process would.
void reset_conversion_state();
