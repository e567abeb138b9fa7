// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Writes the UTF-8 line to standard error whole.
void write_error_line(const std::string& line);
