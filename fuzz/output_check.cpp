// SPDX-License-Identifier: MIT
#include "fuzz/output_check.hpp"

#include <cstring>

namespace
{

// Judges a conversion's output from the raw bytes. expected_path reads the format and track count
// to tell refusal, copy and merge apart, and the caller picks check_copy or check_merge to match.
// check_merge compares the 22-byte frame and hands the rest to check_events, which walks it event
// by event and, given a list, appends flat records through add_event. rewrite_note_offs edits such
// a list in place, so it depends on that record layout. Faults come back as text, empty when none
// was found.
constexpr size_t HEADER_BYTES = 14;
constexpr size_t FRAME_BYTES = 22;
constexpr size_t CLOSING_EVENT_BYTES = 4; // 00 FF 2F 00 at the least
constexpr uint8_t FRAME_HEAD[12] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};

uint16_t be16(const uint8_t* pos)
{
    return static_cast<uint16_t>((pos[0] << 8) | pos[1]);
}

uint32_t be32(const uint8_t* pos)
{
    return (uint32_t{pos[0]} << 24) | (uint32_t{pos[1]} << 16) | (uint32_t{pos[2]} << 8) |
           uint32_t{pos[3]};
}

std::string fault(const char* what, const uint8_t* at, const uint8_t* file)
{
    return std::string(what) + " at byte " + std::to_string(at - file);
}

// A variable-length quantity as a writer must give it: one to four bytes, the
// first never 80 unless alone, all before end. Moves pos past it.
bool read_shortest_quantity(const uint8_t*& pos, const uint8_t* end, uint32_t& value)
{
    value = 0;
    for (int count = 0; count < 4 && pos != end; ++count) {
        const uint8_t byte = *pos++;
        // A leading 80 adds only zero bits, so 80 05 would be a longer spelling of 05, while 81 00
        // is the shortest form of 128: (1 << 7) | 0.
        if (count == 0 && byte == 0x80) {
            return false;
        }
        value = (value << 7) | (byte & 0x7Fu);
        if (byte < 0x80) {
            return true;
        }
    }
    // Either the bytes ran out or a fourth one still had its top bit set. pos has moved on by
    // then, which is why check_events keeps the event's start for its messages.
    return false;
}

// Data bytes behind a status byte of 80 to FE, by the MIDI message classes.
long data_bytes_after(uint8_t status)
{
    if (status >= 0xF0) {
        if (status == 0xF2) {
            return 2;
        }
        return status == 0xF1 || status == 0xF3 ? 1 : 0;
    }
    const int kind = status >> 4;
    return kind == 0xC || kind == 0xD ? 1 : 2;
}

void put_be32(EventList& events, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        events.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Adds an event of the prefix bytes (status, or FF and type, or F0 / F7) and
// size data bytes.
void add_event(EventList* events, uint32_t time, const uint8_t* prefix, size_t prefix_size,
               const uint8_t* data, size_t size)
{
    if (events == nullptr) {
        return;
    }
    // Note On 90 3C 64 at time 16 becomes 00 00 00 10, 00 00 00 03, 90 3C 64. The size counts the
    // prefix as well as the data, and rewrite_note_offs steps from record to record by it.
    put_be32(*events, time);
    put_be32(*events, static_cast<uint32_t>(prefix_size + size));
    events->insert(events->end(), prefix, prefix + prefix_size);
    events->insert(events->end(), data, data + size);
}

// Takes the merged track data apart event by event.
std::string check_events(const uint8_t* file, const uint8_t* pos, const uint8_t* end,
                         bool every_status, bool note_off_as_on, EventList* events)
{
    uint8_t running = 0; // status of the last channel event, 0 after any other event
    uint32_t time = 0;
    while (pos != end) {
        const uint8_t* event = pos;
        uint32_t value = 0;
        if (!read_shortest_quantity(pos, end, value)) {
            return fault("delta-time not in its shortest form or cut short", event, file);
        }
        time += value;
        if (pos == end) {
            return fault("delta-time without an event", event, file);
        }
        const uint8_t first = *pos;
        if (first == 0xFF || first == 0xF0 || first == 0xF7) {
            ++pos;
            const bool meta = first == 0xFF;
            if (meta && pos == end) {
                return fault("meta event without its type", event, file);
            }
            const uint8_t type = meta ? *pos++ : 0;
            // The length is compared with the bytes left before pos is moved, so a huge value
            // cannot form a pointer past the end.
            if (!read_shortest_quantity(pos, end, value) ||
                value > static_cast<size_t>(end - pos)) {
                return fault("length not in its shortest form or past the end", event, file);
            }
            const uint8_t prefix[2] = {first, type};
            add_event(events, time, prefix, meta ? 2 : 1, pos, value);
            pos += value;
            running = 0;
            if (meta && type == 0x2F) {
                if (value != 0 || pos != end) {
                    return fault("End of Track with data or not last", event, file);
                }
                return {};
            }
            continue;
        }
        uint8_t status = first;
        if (first < 0x80) {
            if (every_status) {
                return fault("status left out without option r", event, file);
            }
            // running also takes system statuses such as F3, so the second test is needed to
            // refuse a bare data byte after one of them.
            if (running == 0 || running >= 0xF0) {
                return fault("running status without a channel event before", event, file);
            }
            status = running;
        } else {
            ++pos;
        }
        if (note_off_as_on && (status & 0xF0) == 0x80) {
            return fault("Note Off left with option o", event, file);
        }
        running = status;
        const long count = data_bytes_after(status);
        if (end - pos < count) {
            return fault("channel event cut short", event, file);
        }
        add_event(events, time, &status, 1, pos, static_cast<size_t>(count));
        pos += count;
    }
    return "no End of Track at the end";
}

} // namespace

ExpectedPath expected_path(const uint8_t* input, size_t input_size)
{
    if (input_size < HEADER_BYTES || std::memcmp(input, "MThd", 4) != 0) {
        return ExpectedPath::refuse;
    }
    // The format word is taken as signed: 8000 to FFFF turn negative and pass the limit of 2, so
    // such a file is a copy with one track and a merge with 2 to 63.
    const auto format = static_cast<int16_t>(be16(input + 8));
    const uint16_t tracks = be16(input + 10);
    if (format >= 2 || tracks >= 64) {
        return ExpectedPath::refuse;
    }
    // Format 0 is settled before a count of zero is looked at: without tracks it is a copy, while
    // any other accepted format without tracks is refused.
    if (format == 0 || tracks == 1) {
        return ExpectedPath::copy;
    }
    return tracks == 0 ? ExpectedPath::refuse : ExpectedPath::merge;
}

std::string check_copy(const uint8_t* input, size_t input_size, const uint8_t* output,
                       size_t output_size)
{
    if (output_size != input_size) {
        return "copy of another size than the input";
    }
    // Compared unsigned, so only 00 01 is cleared; a one-track file of format FFFF must keep its
    // word.
    const bool format_cleared =
        input_size >= HEADER_BYTES && be16(input + 8) == 1 && be16(input + 10) == 1;
    for (size_t i = 0; i < input_size; ++i) {
        const uint8_t expected = format_cleared && (i == 8 || i == 9) ? 0 : input[i];
        if (output[i] != expected) {
            return fault("copy differs from the input", output + i, output);
        }
    }
    return {};
}

std::string check_merge(const uint8_t* input, size_t input_size, const uint8_t* output,
                        size_t output_size, bool every_status, bool note_off_as_on,
                        EventList* events)
{
    if (input_size < HEADER_BYTES) {
        return "merge of an input without a header";
    }
    // At least 22 + 4 = 26 bytes, so the frame comparisons below stay inside output and
    // check_events starts with bytes to read.
    if (output_size < FRAME_BYTES + CLOSING_EVENT_BYTES) {
        return "output shorter than its frame and End of Track";
    }
    if (output_size > input_size + input_size / 2) {
        return "output larger than its image";
    }
    if (std::memcmp(output, FRAME_HEAD, sizeof FRAME_HEAD) != 0) {
        return "header chunk other than length 6, format 0, one track";
    }
    if (be16(output + 12) != be16(input + 12)) {
        return "division differs from the input's";
    }
    if (std::memcmp(output + 14, "MTrk", 4) != 0 ||
        be32(output + 18) != output_size - FRAME_BYTES) {
        return "track chunk head other than MTrk and the length of the rest";
    }
    return check_events(output, output + FRAME_BYTES, output + output_size, every_status,
                        note_off_as_on, events);
}

void rewrite_note_offs(EventList& events)
{
    size_t pos = 0;
    while (pos + 8 <= events.size()) {
        const uint32_t size = be32(&events[pos + 4]);
        uint8_t* bytes = &events[pos + 8];
        // Size 3 is a status with two data bytes; meta and system exclusive records begin with FF,
        // F0 or F7 and are passed by. 83 3C 40 becomes 93 3C 00, its size unchanged.
        if (size == 3 && (bytes[0] & 0xF0) == 0x80) {
            bytes[0] = static_cast<uint8_t>(0x90 | (bytes[0] & 0x0F));
            bytes[2] = 0;
        }
        pos += 8 + size;
    }
}
