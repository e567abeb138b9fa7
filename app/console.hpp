// SPDX-License-Identifier: MIT
// Console output: every message is one line on standard output.
#pragma once

#include "tracmeld/tracmeld.h"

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
