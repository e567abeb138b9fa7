// SPDX-License-Identifier: MIT
// Checks of a conversion's result against its input, made without the
// converter's own code: the fuzz target and the damaged-input test share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the header chunk alone says must become of an input.
enum class ExpectedPath { refuse, copy, merge };

ExpectedPath expected_path(const uint8_t* input, size_t input_size);

// Empty when output is input byte for byte, with bytes 8-9 set to 0 where the
// format word is 1 and the track count 1; otherwise what differs.
std::string check_copy(const uint8_t* input, size_t input_size, const uint8_t* output,
                       size_t output_size);

// The events of a merged track as a reader takes them, one after another:
// absolute time and size (4 bytes each, big-endian), then the event's bytes
// without delta-time or length, a left-out status put back. Flat, so that the
// fuzz target reuses one buffer.
using EventList = std::vector<uint8_t>;

// Empty when output is a format 0 file as a merge of input writes it: the
// 22-byte frame with the input's division and the true track length, events
// that a reader can take apart again (shortest quantities, running status only
// after a channel event and never with every_status, no Note Off with
// note_off_as_on) and one End of Track, last. Otherwise the first fault. When
// events is given, every event is added to it, the End of Track included.
std::string check_merge(const uint8_t* input, size_t input_size, const uint8_t* output,
                        size_t output_size, bool every_status, bool note_off_as_on,
                        EventList* events = nullptr);

// Rewrites every Note Off (8n kk vv) as a Note On with velocity 0 (9n kk 00).
void rewrite_note_offs(EventList& events);
