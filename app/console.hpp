// SPDX-License-Identifier: MIT
// Console output: every message is one line on standard output.
#pragma once

#include "tracmeld/tracmeld.h"

#include <string>

// Writes text followed by a newline. Texts that end in a line feed of their
// own are therefore followed by an empty line.
void put_line(const char* text);

// The progress callback of a conversion: prints "Processing... %5ldbyte\r".
// context points to a bool that says whether to flush each line, as a terminal
// needs to show it at once.
void print_progress(void* context, uint32_t output_bytes);

// The lines a conversion ends with: the merge's "Done" line, the copy message
// or "Error", and after a refused or failed conversion the failure line.
void print_conversion_end(const tracmeld_report& report);

// Why a file was not converted, as a person reads it: the library's words
// for the reason (the system's for a file that could not be read, error being
// errno after the call).
std::string conversion_failure(const tracmeld_report& report, int error);

// One line on standard error, "tracmeld: PATH: WHY", the path with its control
// characters escaped so that it stays on its line.
void put_error(const char* path, const std::string& why);
