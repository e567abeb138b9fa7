// SPDX-License-Identifier: MIT
// The console's width on Windows, as TIOCGWINSZ tells a terminal's, for
// tracmeld-batch (batch/windows/posix.hpp).
#pragma once
// Declarations of the system's kind: the warnings of system headers do not apply.
#pragma GCC system_header

#define TIOCGWINSZ 0x5413

struct winsize {
    unsigned short ws_row;
    unsigned short ws_col;
    unsigned short ws_xpixel;
    unsigned short ws_ypixel;
};

int ioctl(int fd, unsigned long request, struct winsize* size);
