// SPDX-License-Identifier: MIT
// Console output: every message is one line on standard output.
#pragma once

// Writes text followed by a newline. Texts that end in a line feed of their
// own are therefore followed by an empty line.
void put_line(const char* text);
