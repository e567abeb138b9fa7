// SPDX-License-Identifier: MIT
// Loading, header check and the choice between refusing, copying and merging.
#pragma once

#include <cstdint>

// The largest input whose output image (input + input / 2) still has a
// 32-bit size.
constexpr uint32_t MAX_INPUT_SIZE = 2863311530u;

// Turns the file at path into a complete output image: 0 when g_output_image
// holds g_output_length bytes to save, -1 on failure. Prints at most "Error" or
// the copy message of its own; the merge prints its progress and closing lines.
int16_t convert_file(const char* path);

// The same conversion for bytes already in memory, as if they had been loaded
// from a file of that size.
int16_t convert_image(const uint8_t* data, uint32_t size);

// Reads the file at path whole into the input image: g_input_size when every
// byte arrived (and g_read_pos stands at the first), 0 otherwise.
uint32_t load_file(const char* path);

// Reads count bytes from file into the image at pos, in pieces of at most
// 32,767 bytes, and returns how many arrived.
uint32_t read_in_chunks(void* file, uint8_t* pos, uint32_t count);

// Checks the header chunk at g_read_pos and sets g_format and g_division.
// Returns -1 or 0 to refuse, 1 to copy, or the number of tracks (2 to 63) to
// merge, and leaves g_read_pos where the first track chunk is expected (at
// g_read_end when the header length reaches past the image).
int16_t read_header();
