// SPDX-License-Identifier: MIT
// Chunk tags and big-endian fields of a Standard MIDI File. Each operation
// works at the position it is given, touches only that field's bytes, moves no
// cursor and checks no bounds: callers keep the whole field inside its image.
#pragma once

#include <cstdint>

// 1 if any of the first count bytes at pos differs from tag, else 0.
int16_t tag_differs(const uint8_t* pos, const char* tag, int16_t count);

// The 16-bit word at pos, most significant byte first.
uint16_t get_be16(const uint8_t* pos);

// The 32-bit value at pos, most significant byte first.
uint32_t get_be32(const uint8_t* pos);

// Writes value at pos, most significant byte first.
void put_be16(uint8_t* pos, uint16_t value);
void put_be32(uint8_t* pos, uint32_t value);
