// SPDX-License-Identifier: MIT
// What opening an input comes to on every system once that system's half has
// opened the file and looked at it: what is refused before anything is read,
// and the header chunk read first. Each half gives read_input_bytes.
#pragma once

#include "files/input_file.hpp"

// Records why reading stopped, with its errno: -1.
int16_t stop_input(InputFile& file, tracmeld_reason failure, int error);

// The system's read: count bytes into data, 0; -1 with file.failure set when a
// read failed (READ_ERROR) or the file ended before them (CHANGED: cut short).
int16_t read_input_bytes(InputFile& file, uint8_t* data, size_t count);

// With file.type and file.size known: refuses a folder, what is not a regular
// file and a size beyond the limit, then reads the header chunk and refuses by
// it. 0 when the rest is to be read, as open_input_file returns.
int16_t start_reading_input(Conversion& state, InputFile& file);
