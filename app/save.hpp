// SPDX-License-Identifier: MIT
// Saving the output image.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the size bytes at data to the file at path, in
// pieces of at most 16,384 bytes: 0 on success. Prints "Save Error" when the
// file can't be created and "Write Error" when writing or closing it fails, and
// returns -1; an existing regular file is then left as it was.
int save_output(const char* path, const uint8_t* data, size_t size);
