// SPDX-License-Identifier: MIT
// Events and variable-length quantities. The cursor forms (read_varlen,
// write_varlen) advance a cursor they are given; the position forms below are
// the same code, for callers that keep the cursor in their own hands.
#pragma once

#include <cstdint>

// The largest quantity a Standard MIDI File may hold: four 7-bit groups.
constexpr uint32_t MAX_VARLEN = 0x0FFFFFFF;

// Reads one quantity of any number of bytes at pos, never reading at or past
// end (pos <= end). Stores its value modulo 2^32 in *value and returns the
// position after its last byte, or nullptr when the bytes run out first.
inline const uint8_t* read_varlen_at(const uint8_t* pos, const uint8_t* end, uint32_t* value)
{
    uint32_t result = 0;
    while (pos != end) {
        const uint8_t byte = *pos++;
        result = (result << 7) | (byte & 0x7Fu);
        if (byte < 0x80) {
            *value = result;
            return pos;
        }
    }
    return nullptr;
}

// Number of bytes of the shortest form of value: 1 to 4 up to MAX_VARLEN,
// 5 above it.
inline int varlen_size(uint32_t value)
{
    if (value < 0x80) {
        return 1;
    }
    if (value < 0x4000) {
        return 2;
    }
    if (value < 0x200000) {
        return 3;
    }
    return value <= MAX_VARLEN ? 4 : 5;
}

// Writes the shortest form of value at pos and returns the position after it.
// The caller has made room for varlen_size(value) bytes.
inline uint8_t* write_varlen_at(uint8_t* pos, uint32_t value)
{
    for (int shift = 7 * (varlen_size(value) - 1); shift > 0; shift -= 7) {
        *pos++ = static_cast<uint8_t>(0x80u | ((value >> shift) & 0x7Fu));
    }
    *pos++ = static_cast<uint8_t>(value & 0x7Fu);
    return pos;
}

// Number of data bytes that follow a status byte: 0, 1 or 2. A byte below 0x80
// is no status and answers 1.
constexpr int data_bytes_of(int status)
{
    if (status < 0x80) {
        return 1;
    }
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0) || status == 0xF2) {
        return 2;
    }
    return status < 0xF4 ? 1 : 0;
}

// The same answer for every byte, looked up, so the merge needs no branch for it.
struct DataByteTable {
    uint8_t count[256];
};

constexpr DataByteTable make_data_byte_table()
{
    DataByteTable table{};
    for (int status = 0; status < 256; ++status) {
        table.count[status] = static_cast<uint8_t>(data_bytes_of(status));
    }
    return table;
}

inline constexpr DataByteTable DATA_BYTE_TABLE = make_data_byte_table();

inline int data_byte_count(uint8_t status)
{
    return DATA_BYTE_TABLE.count[status];
}

// Reads one quantity at pos, bounded by end, and leaves pos after it. When the
// bytes run out, pos stops at end and 0 is returned.
uint32_t read_varlen(const uint8_t*& pos, const uint8_t* end);

// Writes the shortest form of value at pos and advances pos by its size (1 to
// 4 bytes for values up to MAX_VARLEN).
void write_varlen(uint8_t*& pos, uint32_t value);
