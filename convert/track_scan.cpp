// SPDX-License-Identifier: MIT
#include "convert/track_scan.hpp"

#include "midifile/events.hpp"

#include <cstddef>
#include <cstring>

namespace
{

constexpr uint8_t META = 0xFF;
constexpr uint8_t END_OF_TRACK = 0x2F;
constexpr uint8_t SYSEX = 0xF0;
constexpr uint8_t SYSEX_ESCAPE = 0xF7;

void finish_scan(TrackScan& scan, TrackEnding ending, const uint8_t* left_from)
{
    scan.last_time = scan.time;
    scan.time = TRACK_FINISHED;
    scan.ending = ending;
    scan.passed_over = static_cast<uint32_t>(scan.end - left_from);
}

void mark_irregular(TrackScan& scan)
{
    scan.irregular = true;
    scan.time = TRACK_FINISHED;
}

void read_delta(TrackScan& scan)
{
    if (scan.pos == scan.end) {
        finish_scan(scan, TrackEnding::no_end, scan.end);
        return;
    }
    uint32_t delta = 0;
    const uint8_t* after = read_varlen_at(scan.pos, scan.end, &delta);
    if (after == nullptr) {
        finish_scan(scan, TrackEnding::inside_event, scan.pos);
        return;
    }
    if (delta >= TRACK_FINISHED - scan.time) {
        mark_irregular(scan);
        return;
    }
    scan.delta_bytes = static_cast<uint32_t>(after - scan.pos);
    scan.pos = after;
    scan.time += delta;
}

// An event written from start to after. Its delta-time in the output, measured
// from the last event written, is at most the one from this track's last
// event written: when that is beyond the largest written form, the merge on
// one thread tells whether the merged order makes it so.
void written(TrackScan& scan, const uint8_t* start, const uint8_t* after, uint32_t status_added)
{
    if (scan.time - scan.written_time > MAX_VARLEN) {
        mark_irregular(scan);
        return;
    }
    // The output's delta-time and lengths are at most as long as the input's.
    scan.output_bound += scan.delta_bytes + static_cast<uint64_t>(after - start) + status_added;
    scan.written_time = scan.time;
    scan.taken_time = scan.time;
    scan.has_taken = true;
    ++scan.events;
    scan.pos = after;
    read_delta(scan);
}

// Meta and system exclusive events; pos stands at the length.
void take_counted(TrackScan& scan, const uint8_t* start, const uint8_t* pos)
{
    uint32_t length = 0;
    pos = read_varlen_at(pos, scan.end, &length);
    if (pos == nullptr || length > static_cast<uint32_t>(scan.end - pos)) {
        finish_scan(scan, TrackEnding::inside_event, start);
        return;
    }
    if (length > MAX_VARLEN) {
        mark_irregular(scan);
        return;
    }
    scan.out_status = 0;
    written(scan, start, pos + length, 0);
}

void take_end_of_track(TrackScan& scan, const uint8_t* pos)
{
    scan.out_status = 0;
    scan.has_taken = true;
    scan.taken_time = scan.time;
    scan.end_time = scan.time;
    uint32_t length = 0;
    const uint8_t* after = read_varlen_at(pos, scan.end, &length);
    const bool whole = after != nullptr && length <= static_cast<uint32_t>(scan.end - after);
    finish_scan(scan, TrackEnding::end_of_track, whole ? after + length : scan.end);
}

// pos stands behind the first byte.
void take_channel(TrackScan& scan, const uint8_t* start, uint8_t first, const uint8_t* pos,
                  bool note_off_as_on)
{
    const bool running = first < 0x80;
    const uint8_t status = running ? scan.in_status : first;
    if (status == 0) {
        mark_irregular(scan);
        return;
    }
    scan.in_status = status;
    pos -= running ? 1 : 0;
    const auto data_count = static_cast<uint32_t>(data_byte_count(status));
    if (data_count > static_cast<uint32_t>(scan.end - pos)) {
        finish_scan(scan, TrackEnding::inside_event, start);
        return;
    }
    const bool rewritten = note_off_as_on && (status & 0xF0) == 0x80;
    scan.out_status = rewritten ? static_cast<uint8_t>(status | 0x10) : status;
    written(scan, start, pos + data_count, running ? 1 : 0);
}

} // namespace

void start_track_scan(TrackScan& scan, const uint8_t* pos, const uint8_t* end)
{
    scan = TrackScan{};
    scan.pos = pos;
    scan.end = end;
    scan.ending = TrackEnding::not_reached;
    read_delta(scan);
}

void step_track_scan(TrackScan& scan, bool note_off_as_on)
{
    const uint8_t* start = scan.pos;
    const uint8_t* pos = start;
    if (pos == scan.end) {
        finish_scan(scan, TrackEnding::inside_event, start);
        return;
    }
    const uint8_t first = *pos++;
    if (first == META) {
        if (pos == scan.end) {
            finish_scan(scan, TrackEnding::inside_event, start);
            return;
        }
        if (*pos++ == END_OF_TRACK) {
            take_end_of_track(scan, pos);
            return;
        }
        take_counted(scan, start, pos);
    } else if (first == SYSEX || first == SYSEX_ESCAPE) {
        take_counted(scan, start, pos);
    } else {
        take_channel(scan, start, first, pos, note_off_as_on);
    }
}

namespace
{

// The fields a run of common events changes, held apart from the scan so that
// they stay in registers.
struct ScanRun {
    const uint8_t* pos;
    uint32_t time;
    uint32_t delta_bytes;
    uint32_t written_time;
    uint32_t events;
    uint64_t output_bound;
    uint8_t in_status;
    uint8_t out_status;
};

ScanRun run_of(const TrackScan& scan)
{
    return {scan.pos,    scan.time,         scan.delta_bytes, scan.written_time,
            scan.events, scan.output_bound, scan.in_status,   scan.out_status};
}

void store_run(TrackScan& scan, const ScanRun& run)
{
    scan.pos = run.pos;
    scan.time = run.time;
    scan.delta_bytes = run.delta_bytes;
    scan.written_time = run.written_time;
    scan.taken_time = run.written_time;
    scan.events = run.events;
    scan.output_bound = run.output_bound;
    scan.in_status = run.in_status;
    scan.out_status = run.out_status;
    scan.has_taken = true;
}

// A channel event of at most three bytes with the next one-byte delta-time
// behind it, within the track, its time in range: taken as step_track_scan
// takes it. False, with nothing changed, for any other event.
inline bool take_common(ScanRun& run, const uint8_t* end, bool note_off_as_on)
{
    const uint8_t* pos = run.pos;
    if (end - pos < 4) {
        return false;
    }
    const uint8_t first = pos[0];
    const bool running = first < 0x80;
    const uint8_t status = running ? run.in_status : first;
    if (status >= 0xF0 || status == 0 || run.time - run.written_time > MAX_VARLEN) {
        return false;
    }
    const uint8_t* after = pos + (running ? 0 : 1) + data_byte_count(status);
    const uint8_t delta = *after;
    if (delta >= 0x80 || delta >= TRACK_FINISHED - run.time) {
        return false;
    }
    const bool rewritten = note_off_as_on && (status & 0xF0) == 0x80;
    run.in_status = status;
    run.out_status = rewritten ? static_cast<uint8_t>(status | 0x10) : status;
    run.output_bound += run.delta_bytes + static_cast<uint64_t>(after - pos) + (running ? 1 : 0);
    run.written_time = run.time;
    ++run.events;
    run.delta_bytes = 1;
    run.pos = after + 1;
    run.time += delta;
    return true;
}

constexpr uint32_t BLOCK_EVENTS = 8;
constexpr uint64_t HIGH_BITS = 0x8080808080808080u;

// No byte of the 8 at pos has its high bit set.
inline bool all_data(const uint8_t* pos)
{
    uint64_t word = 0;
    std::memcpy(&word, pos, sizeof word);
    return (word & HIGH_BITS) == 0;
}

// Eight channel events in running status of two data bytes, each with a
// one-byte delta-time behind it, all before time_limit: taken as eight calls
// of take_common take them. False, with nothing changed, otherwise.
inline bool take_block(ScanRun& run, const uint8_t* end, uint32_t time_limit, bool note_off_as_on)
{
    constexpr ptrdiff_t STRIDE = 3;
    constexpr ptrdiff_t BLOCK_BYTES = STRIDE * BLOCK_EVENTS;
    const uint8_t* pos = run.pos;
    const uint8_t status = run.in_status;
    if (end - pos < BLOCK_BYTES + 1 || status < 0x80 || status >= 0xF0 ||
        data_byte_count(status) != 2 || run.time - run.written_time > MAX_VARLEN ||
        run.time >= TRACK_FINISHED - 1024 || !all_data(pos) || !all_data(pos + 8) ||
        !all_data(pos + 16)) {
        return false;
    }
    uint32_t time = run.time;
    uint32_t last_time = time;
    for (ptrdiff_t at = 2; at < BLOCK_BYTES; at += STRIDE) {
        last_time = time;
        time += pos[at];
    }
    if (last_time >= time_limit) {
        return false;
    }
    const bool rewritten = note_off_as_on && (status & 0xF0) == 0x80;
    run.out_status = rewritten ? static_cast<uint8_t>(status | 0x10) : status;
    // Each event's delta-time, its two data bytes and the status it may need.
    run.output_bound += run.delta_bytes + 3 + uint64_t{4} * (BLOCK_EVENTS - 1);
    run.written_time = last_time;
    run.events += BLOCK_EVENTS;
    run.delta_bytes = 1;
    run.pos = pos + BLOCK_BYTES;
    run.time = time;
    return true;
}

} // namespace

uint32_t scan_track_until(TrackScan& scan, uint32_t time_limit, uint32_t step_limit,
                          bool note_off_as_on)
{
    uint32_t steps = 0;
    while (steps < step_limit && scan.time < time_limit) {
        ScanRun run = run_of(scan);
        bool taken = false;
        while (step_limit - steps >= BLOCK_EVENTS && run.time < time_limit &&
               take_block(run, scan.end, time_limit, note_off_as_on)) {
            taken = true;
            steps += BLOCK_EVENTS;
        }
        while (steps < step_limit && run.time < time_limit &&
               take_common(run, scan.end, note_off_as_on)) {
            taken = true;
            ++steps;
        }
        if (taken) {
            store_run(scan, run);
        }
        if (steps < step_limit && scan.time < time_limit) {
            step_track_scan(scan, note_off_as_on);
            ++steps;
        }
    }
    return steps;
}
