// SPDX-License-Identifier: MIT
// Reading an input file for a conversion. The path is used once, to open the
// file without waiting, so that a FIFO or device put in its place never holds
// a conversion up; from then on the file is looked at and read through its
// descriptor alone, so that what is read is what was opened and looked at,
// however the path changes meanwhile. The header chunk is read first: a file
// its header refuses is never read further nor given memory.
#pragma once

#include "convert/convert.hpp"
#include "convert/state.hpp"
#include "tracmeld/tracmeld.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

// A file being read, and what reading it found, for the report.
struct InputFile {
    int fd = -1;
    uint32_t type = TRACMELD_FILE_NONE; // what the path named, a tracmeld_file_type
    uint64_t size = 0;                  // fstat's size once it was opened
    timespec modified{};                // fstat's time of change then
    uint8_t start[HEADER_BYTES] = {};   // the first bytes, read before the rest
    size_t start_length = 0;
    // Why reading stopped: READ_ERROR (with error), NOT_REGULAR or CHANGED;
    // NONE when it did not, or the conversion's own reason ended it.
    tracmeld_reason failure = TRACMELD_REASON_NONE;
    int error = 0;     // errno of the open, fstat or read that failed
    bool read = false; // the input was had whole, or its header refused it
};

// Opens path, relative to folder_fd, without following a symbolic link as its
// last component when no_follow; looks at what was opened and reads its
// header chunk. 0 when the rest is to be read; -1 when the conversion ends
// here: file.failure set, or state's reason for an empty or too large input,
// or the header's refusal (state's outcome refused).
int16_t open_input_file(Conversion& state, InputFile& file, int folder_fd, const char* path,
                        bool no_follow);

// Reads the whole file into data, which has room for file.size bytes: the
// header's bytes already read, then the rest up to the size it had when
// opened; then checks that it has not changed. 0, or -1 with file.failure set.
int16_t read_input_rest(InputFile& file, uint8_t* data);

// Closes the file, if open; errno is kept.
void close_input_file(InputFile& file);
