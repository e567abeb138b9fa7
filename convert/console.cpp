// SPDX-License-Identifier: MIT
#include "convert/console.hpp"

#include <cstdio>

void put_line(const char* text)
{
    // Unlike puts, fputs adds no newline, so fputc writes it.
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}
