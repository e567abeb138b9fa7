// SPDX-License-Identifier: MIT
#include "frontend/input_buffer.hpp"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

// Keeps one malloc block for input and fills memory from a descriptor, going on after short reads
// and interrupted calls until the size is reached.
InputBuffer::~InputBuffer()
{
    std::free(data_);
}

bool InputBuffer::reserve(std::size_t size)
{
    if (size <= capacity_) {
        return true;
    }
    // Freed before the new block is asked for, so both are never held at once. With capacity_ at
    // 0, a failed malloc leaves an empty buffer that can be tried again.
    std::free(data_);
    capacity_ = 0;
    data_ = static_cast<unsigned char*>(std::malloc(size));
    if (data_ == nullptr) {
        return false;
    }
    capacity_ = size;
    return true;
}

int read_whole(int fd, unsigned char* data, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t piece = read(fd, data + got, size - got);
        if (piece < 0 && errno == EINTR) {
            continue;
        }
        if (piece <= 0) {
            if (piece == 0) {
                errno = 0;
            }
            return -1;
        }
        got += static_cast<std::size_t>(piece);
    }
    return 0;
}
