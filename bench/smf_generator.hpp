// SPDX-License-Identifier: MIT
// Deterministic, well-formed format 1 Standard MIDI Files of a chosen size and
// track count, with the mix of events a sequencer writes: note pairs, chords,
// controller and pitch bend runs, program changes, meta and system exclusive
// events, and input running status in some tracks. The same arguments always
// give the same bytes.
#pragma once

#include <cstdint>
#include <vector>

// The seed of the large benchmark inputs, in process and on disk alike.
constexpr uint32_t LARGE_FILE_SEED = 1;

// A file of track_count tracks (1 to 65535) that ends at the last whole bar
// that keeps it within target_size bytes, so it falls short by less than one
// bar's bytes; a first bar is always written. Track 0 also carries the tempo
// map, markers and the reset messages.
std::vector<uint8_t> make_large_file(uint32_t target_size, int track_count, uint32_t seed);

// One file of the many-small-files corpus: 5 to 50 KiB and 2 to 24 tracks,
// both drawn from index, so the corpus is the same on every machine.
std::vector<uint8_t> make_small_file(uint32_t index);
