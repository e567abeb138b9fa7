// SPDX-License-Identifier: MIT
// Paths as text: in JSON strings and in the lines of the console.
#pragma once

#include "frontend/printable.hpp"

#include <string>

// Appends path to out as the inside of a JSON string. Valid UTF-8 is kept as
// it is, but for the quote, the backslash and control characters, which are
// escaped; each byte that is not part of valid UTF-8 is written as \udcXX
// (XX the byte in lower-case hex), so that every path gives another string
// and the bytes can be had back (Python: .encode("utf-8", "surrogateescape")).
void append_json_string(std::string& out, const std::string& path);

// printable_path, for the console lines, is the front ends' shared one.
