// SPDX-License-Identifier: MIT
// Header check and the choice between refusing, copying and merging, for bytes
// in memory or for an input its caller reads into an image of the conversion.
#pragma once

#include "convert/state.hpp"

#include <cstddef>
#include <cstdint>

// The largest input whose output image (input + input / 2) still has a
// 32-bit size.
constexpr uint32_t MAX_INPUT_SIZE = 2863311530u;

// The header chunk's tag, length and three words: all a refusal looks at.
constexpr uint32_t HEADER_BYTES = 14;

// Converts bytes already in memory, which are read in place and never
// changed, into a whole output image, without a sink: 0 when output_image
// holds output_length bytes to save, -1 on failure. state.outcome and
// state.reason tell which path was taken and why it failed.
int16_t convert_image(Conversion& state, const uint8_t* data, size_t size);

// An input the caller reads itself goes through these steps.
//
// Refuses what no image can hold, from the size alone: -1 (empty_input,
// input_too_large) or 0.
int16_t check_input_size(Conversion& state, uint64_t size);

// Refuses the input from its first count bytes (HEADER_BYTES, or fewer when
// they are all of it), before any image is made, as the whole input would be
// refused: -1 with the header
// words and the reason set, the outcome refused; 0 when the header does not
// refuse it (the header words set as the whole input's check sets them again).
int16_t refuse_by_header(Conversion& state, const uint8_t* start, size_t count);

// Takes the size and makes the output image and the loaded image of size
// bytes, which the caller fills: 0, or -1 with the reason set.
int16_t make_loaded_image(Conversion& state, size_t size);

// Converts the filled loaded image as convert_image converts bytes, into a
// whole output image or, with an output sink, through it: 0 when the output is
// whole (or the sink has been handed all of it), -1 on failure.
int16_t convert_loaded_image(Conversion& state);

// Checks the header chunk at read_pos and sets format, track_count and
// division. Returns -1 or 0 to refuse, 1 to copy, or the number of tracks (2 to
// 63) to merge, and leaves read_pos where the first track chunk is expected (at
// read_end when the header length reaches past the image).
int16_t read_header(Conversion& state);
