// SPDX-License-Identifier: MIT
// poll on Windows, for tracmeld-batch (batch/windows/posix.hpp): a pipe is ready
// once it holds bytes or its writer is gone, a file or console at once.
#pragma once
// Declarations of the system's kind: the warnings of system headers do not apply.
#pragma GCC system_header

#define POLLIN 0x0001
#define POLLHUP 0x0010

struct pollfd {
    int fd;
    short events;
    short revents;
};

int poll(struct pollfd* fds, unsigned long count, int timeout_ms);
