// SPDX-License-Identifier: MIT
#include "files/input_start.hpp"

#include <cerrno>

int16_t stop_input(InputFile& file, tracmeld_reason failure, int error)
{
    file.failure = failure;
    file.error = error;
    return -1;
}

int16_t start_reading_input(Conversion& state, InputFile& file)
{
    if (file.type == TRACMELD_FILE_FOLDER) {
        return stop_input(file, TRACMELD_REASON_READ_ERROR, EISDIR); // as a read of it would fail
    }
    if (file.type != TRACMELD_FILE_REGULAR) {
        return stop_input(file, TRACMELD_REASON_NOT_REGULAR, 0);
    }
    if (check_input_size(state, file.size) != 0) {
        file.read = file.size == 0; // all of nothing
        return -1;
    }
    file.start_length = file.size < HEADER_BYTES ? static_cast<size_t>(file.size) : HEADER_BYTES;
    if (read_input_bytes(file, file.start, file.start_length) != 0) {
        return -1;
    }
    if (refuse_by_header(state, file.start, file.start_length) != 0) {
        file.read = true; // the rest of it is never needed
        return -1;
    }
    return 0;
}
