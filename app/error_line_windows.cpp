// SPDX-License-Identifier: MIT
#include "app/error_line.hpp"

#include <cstdio>
#include <windows.h>

void write_error_line(const std::string& line)
{
    HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    const int size = static_cast<int>(line.size());
    if (size == 0 || console == INVALID_HANDLE_VALUE || GetConsoleMode(console, &mode) == 0) {
        // A file or a pipe gets the bytes, as on Linux.
        std::fputs(line.c_str(), stderr);
        return;
    }
    // A console shows the UTF-8 line in its own characters.
    std::fflush(stderr);
    const int count = MultiByteToWideChar(CP_UTF8, 0, line.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.data(), size, &wide[0], count);
    DWORD written = 0;
    WriteConsoleW(console, wide.data(), static_cast<DWORD>(count), &written, nullptr);
}
