// SPDX-License-Identifier: MIT
// Building Standard MIDI File fixtures from bytes written as commented hex.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// "00 90 3C 64" -> {0x00, 0x90, 0x3C, 0x64}; spaces and commas are ignored.
Bytes hex(const std::string& text);

// A chunk: tag, 32-bit big-endian length, data.
Bytes chunk(const char* tag, const Bytes& data);

// A header chunk of length 6 with the given words.
Bytes header_chunk(uint16_t format, uint16_t track_count, uint16_t division = 480);

// A complete file: header chunk with the number of tracks given, then one track
// chunk per track.
Bytes smf(uint16_t format, const std::vector<Bytes>& tracks, uint16_t division = 480);

// The output frame written on the merge path around merged track data.
Bytes format0_file(const Bytes& track_data, uint16_t division = 480);

Bytes concat(std::initializer_list<Bytes> parts);

// The bytes of each track written as hex.
std::vector<Bytes> tracks_from_hex(const std::vector<std::string>& texts);

// Two-digit upper-case hex of each byte, space-separated, for failure messages.
std::string to_hex(const Bytes& bytes);
