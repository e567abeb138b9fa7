// SPDX-License-Identifier: MIT
// Entry points of the WebAssembly module that the web page's worker calls. One conversion
// at a time: convert, read the output, then reset before the next file.
#pragma once

#include <cstdint>

extern "C" {

// Converts the file image data[0..size) with the two output options (0 or 1 each) and
// returns 0 when an output image was made, -1 when the conversion failed. The console
// lines go to stdout unbuffered, as the command-line tool prints them after its banner,
// the failure line included.
int32_t web_convert(const uint8_t* data, uint32_t size, int32_t running_status,
                    int32_t note_off_as_on);

// The output image of the last successful web_convert; valid until web_reset.
const uint8_t* web_output_data();
uint32_t web_output_length();

// Releases the output of the last conversion.
void web_reset();
}
