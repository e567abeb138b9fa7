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

#include <sys/types.h>
#include <time.h>

// No signal is blocked on Windows (Ctrl+C comes on a thread of its own), so
// the mask changes nothing: poll, waiting as long as timeout says.
inline int ppoll(struct pollfd* fds, unsigned long count, const struct timespec* timeout,
                 const _sigset_t* /* mask */)
{
    const int timeout_ms =
        timeout == nullptr ? -1
                           : static_cast<int>(timeout->tv_sec * 1000 + timeout->tv_nsec / 1000000);
    return poll(fds, count, timeout_ms);
}
