// SPDX-License-Identifier: MIT
// Loading, header check and the choice between refusing, copying and merging.
#pragma once

#include "convert/state.hpp"

#include <cstddef>
#include <cstdint>

// The largest input whose output image (input + input / 2) still has a
// 32-bit size.
constexpr uint32_t MAX_INPUT_SIZE = 2863311530u;

// Turns the file at path into a complete output image: 0 when output_image
// holds output_length bytes to save (or, with an output sink, when the sink
// has been handed all of them), -1 on failure. state.outcome and state.reason
// tell which path was taken and why it failed.
int16_t convert_file(Conversion& state, const char* path);

// The same conversion for bytes already in memory, which are read in place and
// never changed; always into a whole output image, without a sink.
int16_t convert_image(Conversion& state, const uint8_t* data, size_t size);

// Reads the file at path whole into the loaded image: input_size when every
// byte arrived (and read_pos stands at the first), 0 otherwise.
uint32_t load_file(Conversion& state, const char* path);

// Reads count bytes from file into the image at pos, in pieces of at most
// 32,767 bytes, and returns how many arrived.
uint32_t read_in_chunks(void* file, uint8_t* pos, uint32_t count);

// Checks the header chunk at read_pos and sets format, track_count and
// division. Returns -1 or 0 to refuse, 1 to copy, or the number of tracks (2 to
// 63) to merge, and leaves read_pos where the first track chunk is expected (at
// read_end when the header length reaches past the image).
int16_t read_header(Conversion& state);
