// SPDX-License-Identifier: MIT
// What the front ends that convert many files share: a buffer for the input that
// is kept from file to file, and reading a file whole into it.
#pragma once

#include <cstddef>
#include <cstdint>

// The header's limit for TRACMELD_REASON_INPUT_TOO_LARGE: a larger file is
// refused before it is read.
constexpr std::uint64_t LARGEST_INPUT = 2863311530u;

// A block of memory that grows to the largest input seen and is kept.
class InputBuffer
{
  public:
    InputBuffer() = default;
    InputBuffer(const InputBuffer&) = delete;
    InputBuffer& operator=(const InputBuffer&) = delete;
    ~InputBuffer();

    // Room for size bytes (the contents are not kept); false when out of memory.
    bool reserve(std::size_t size);
    unsigned char* data() const { return data_; }

  private:
    unsigned char* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// Reads exactly size bytes: 0, or -1 with errno set (0 when the file ended
// early). Bytes behind size, of a file that grew, are not read.
int read_whole(int fd, unsigned char* data, std::size_t size);
