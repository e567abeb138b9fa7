// SPDX-License-Identifier: MIT
#include "app/error_line.hpp"

#include <cstdio>

// Adds no newline, so the line must bring its own.
void write_error_line(const std::string& line)
{
    std::fputs(line.c_str(), stderr);
}
