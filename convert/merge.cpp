// SPDX-License-Identifier: MIT
#include "convert/merge.hpp"

#include "convert/output.hpp"
#include "convert/state.hpp"
#include "midifile/events.hpp"

#include <cstring>

namespace
{

constexpr uint8_t META = 0xFF;
constexpr uint8_t END_OF_TRACK = 0x2F;
constexpr uint8_t SYSEX = 0xF0;
constexpr uint8_t SYSEX_ESCAPE = 0xF7;
constexpr uint8_t NO_STATUS = 0;
constexpr int TRACK_BITS = 6; // MAX_TRACKS = 64 tracks fit in the low bits of a key
constexpr uint64_t NO_TRACK_KEY = ~uint64_t{0};

// The track being read. Its cursor and time are held here and written back to
// the track table when another track is selected.
struct Reader {
    int track;
    const uint8_t* pos;
    const uint8_t* end;
    uint32_t time;
};

// Picks the pending track with the earliest time, ties to the lowest track,
// exactly as a scan of all tracks would, with a tournament over the keys
// (time << 6 | track): a track's key is unique, so the smallest key is that
// track. After the winner's time changes only its path to the root is
// replayed, one comparison per level. Each inner node keeps the key that lost
// there.
struct Selection {
    uint64_t loser[MAX_TRACKS];
    int leaves;
};

// State of one merge; it lives for one call and nothing of it outlives it. The
// functions below take it by reference and are small enough to be inlined into
// the merge loop, where it stays in registers.
struct Merge {
    Conversion* state;
    uint8_t* in_status; // last status read per track, NO_STATUS before the first
    uint8_t out_status; // status of the last channel event written, 0 after meta/sysex
    bool every_status;
    bool note_off_as_on;
    int16_t active_tracks;
    uint32_t last_time;     // absolute time of the last event written
    uint32_t last_end_time; // the latest End of Track time met
    Writer writer;
    SilentEvents* silent; // a window's events that write nothing, or null
};

// What taking an event came to. The last three fail the merge.
enum class Taken { written, end_of_track, incomplete, no_status, no_room, too_large };

uint64_t selection_key(uint32_t time, int track)
{
    return (uint64_t{time} << TRACK_BITS) | static_cast<uint64_t>(track);
}

int track_of(uint64_t key)
{
    return static_cast<int>(key & (MAX_TRACKS - 1));
}

void start_selection(Selection& selection, const Conversion& state, int track_count)
{
    int leaves = 1;
    while (leaves < track_count) {
        leaves *= 2;
    }
    selection.leaves = leaves;
    uint64_t winner[2 * MAX_TRACKS] = {};
    for (int leaf = 0; leaf < leaves; ++leaf) {
        winner[leaves + leaf] =
            leaf < track_count ? selection_key(state.track_time[leaf], leaf) : NO_TRACK_KEY;
    }
    for (size_t node = static_cast<size_t>(leaves) - 1; node >= 1; --node) {
        const uint64_t left = winner[2 * node];
        const uint64_t right = winner[2 * node + 1];
        winner[node] = left < right ? left : right;
        selection.loser[node] = left < right ? right : left;
    }
    selection.loser[0] = winner[1]; // the first winner
}

// Sets the winner's key to key, which may be the same, and returns the new
// winner: the path from its leaf to the root is replayed.
int reselect(Selection& selection, int track, uint64_t key)
{
    for (auto node = static_cast<unsigned>(selection.leaves + track) / 2; node >= 1; node /= 2) {
        const uint64_t stored = selection.loser[node];
        selection.loser[node] = stored < key ? key : stored;
        key = stored < key ? stored : key;
    }
    return track_of(key);
}

Reader reader_for(const Conversion& state, int track)
{
    return {track, state.track_pos[track], state.track_end[track], state.track_time[track]};
}

void store_reader(Conversion& state, const Reader& reader)
{
    state.track_pos[reader.track] = reader.pos;
    state.track_time[reader.track] = reader.time;
}

void finish(Merge& merge, Reader& reader, TrackEnding ending, const uint8_t* left_from)
{
    reader.time = TRACK_FINISHED;
    --merge.active_tracks;
    Report& report = merge.state->report;
    report.track_ending[reader.track] = ending;
    report.track_passed_over[reader.track] = static_cast<uint32_t>(reader.end - left_from);
}

// Reads the delta-time of the track's next event and adds it to its time. A
// track whose data ends here, or ends inside the delta-time, is finished
// without an end time. False when the time would reach TRACK_FINISHED.
inline bool read_next_delta(Merge& merge, Reader& reader)
{
    if (reader.pos == reader.end) {
        finish(merge, reader, TrackEnding::no_end, reader.end);
        return true;
    }
    uint32_t delta = *reader.pos;
    if (delta < 0x80) {
        ++reader.pos;
    } else {
        const uint8_t* after = read_varlen_at(reader.pos, reader.end, &delta);
        if (after == nullptr) {
            finish(merge, reader, TrackEnding::inside_event, reader.pos);
            return true;
        }
        reader.pos = after;
    }
    if (delta >= TRACK_FINISHED - reader.time) {
        return false;
    }
    reader.time += delta;
    return true;
}

// Writes the delta-time of an event at the reader's time; false when it is
// beyond the largest written form.
bool write_delta(Merge& merge, const Reader& reader, uint8_t*& out)
{
    const uint32_t delta = reader.time - merge.last_time;
    if (delta < 0x80) {
        *out++ = static_cast<uint8_t>(delta);
    } else if (delta <= MAX_VARLEN) {
        out = write_varlen_at(out, delta);
    } else {
        return false;
    }
    merge.last_time = reader.time;
    return true;
}

// Meta (prefix FF type) and system exclusive (prefix F0 or F7) events: the
// length is written in its shortest form and the counted bytes copied. pos
// stands at the length.
Taken take_counted_event(Merge& merge, Reader& reader, const uint8_t* pos, const uint8_t* prefix,
                         uint32_t prefix_size)
{
    uint32_t length = 0;
    pos = read_varlen_at(pos, reader.end, &length);
    if (pos == nullptr || length > static_cast<uint32_t>(reader.end - pos)) {
        return Taken::incomplete;
    }
    const uint32_t delta = reader.time - merge.last_time;
    if (delta > MAX_VARLEN || length > MAX_VARLEN) {
        return Taken::too_large;
    }
    const auto head = static_cast<uint32_t>(varlen_size(delta) + varlen_size(length)) + prefix_size;
    Writer& writer = merge.writer;
    if (length > output_room_left(writer) || head > output_room_left(writer) - length) {
        return Taken::no_room;
    }
    make_room(writer, head);
    uint8_t* out = writer.write_pos;
    write_delta(merge, reader, out);
    std::memcpy(out, prefix, prefix_size);
    writer.write_pos = write_varlen_at(out + prefix_size, length);
    put_bytes(writer, pos, length);
    merge.out_status = 0;
    reader.pos = pos + length;
    return Taken::written;
}

// Bytes a channel event takes in the output, for the last few bytes of room.
uint32_t channel_event_size(const Merge& merge, const Reader& reader, bool status_written,
                            uint32_t data_count)
{
    return static_cast<uint32_t>(varlen_size(reader.time - merge.last_time)) +
           (status_written ? 1 : 0) + data_count;
}

// Channel events, and the system statuses F1-F6 and F8-FE that share their
// form. pos stands behind the first byte, which is the status or, under the
// input's running status, the first data byte. Written with few branches: the
// kinds of event follow each other without a pattern.
Taken take_channel_event(Merge& merge, Reader& reader, uint8_t first, const uint8_t* pos)
{
    const bool running = first < 0x80;
    // The status in effect without a branch: the two cases come in no order.
    const auto running_mask = static_cast<uint8_t>(running ? 0xFF : 0x00);
    uint8_t status = static_cast<uint8_t>((merge.in_status[reader.track] & running_mask) |
                                          (first & ~running_mask));
    if (status == NO_STATUS) {
        return Taken::no_status;
    }
    merge.in_status[reader.track] = status;
    pos -= running ? 1 : 0;
    const auto data_count = static_cast<uint32_t>(data_byte_count(status));
    const auto left = static_cast<uint32_t>(reader.end - pos);
    if (data_count > left) {
        return Taken::incomplete;
    }
    const bool rewritten = merge.note_off_as_on && (status & 0xF0) == 0x80;
    status = rewritten ? static_cast<uint8_t>(status | 0x10) : status;
    // Running status covers channel statuses only: a system status left out
    // would leave its data bytes, or no bytes at all, without an event. Nor
    // may it leave out the status before a first data byte with its top bit
    // set: copied as it stands, that byte would read as a status.
    const bool status_written = merge.every_status || status != merge.out_status ||
                                status >= 0xF0 || (data_count != 0 && pos[0] >= 0x80);
    const bool tight = merge.writer.tight;
    if (tight &&
        channel_event_size(merge, reader, status_written, data_count) > room_left(merge.writer)) {
        return Taken::no_room;
    }
    uint8_t* out = merge.writer.write_pos;
    if (!write_delta(merge, reader, out)) {
        return Taken::too_large;
    }
    if (tight || left < 2) {
        // The last bytes of room, or of the track: exactly the bytes that count.
        if (status_written) {
            *out++ = status;
        }
        for (uint32_t i = 0; i < data_count; ++i) {
            out[i] = pos[i];
        }
        if (rewritten) {
            out[1] = 0;
        }
    } else {
        // Room for the largest event: status and both bytes are stored, and
        // only the bytes that count are kept.
        *out = status;
        out += status_written ? 1 : 0;
        out[0] = pos[0];
        out[1] = rewritten ? 0 : pos[1]; // velocity 0 for the Note On that stands for a Note Off
    }
    merge.writer.write_pos = out + data_count;
    merge.out_status = status;
    reader.pos = pos + data_count;
    return Taken::written;
}

// The channel event of the common case, with room for the largest event in the
// output and its bytes within the track: what take_channel_event does, with
// fewer branches. Taken::written, Taken::no_status or Taken::too_large; any
// other event is left to take_event (false in handled).
inline Taken take_common_channel_event(Merge& merge, Reader& reader, bool& handled)
{
    const uint8_t* pos = reader.pos;
    if (merge.writer.tight || reader.end - pos < 3) {
        handled = false;
        return Taken::written;
    }
    const uint8_t first = pos[0];
    const bool running = first < 0x80;
    // Loaded in either case and chosen without a branch: the two cases come in
    // no order.
    const uint8_t last_status = merge.in_status[reader.track];
    const auto running_mask = static_cast<uint8_t>(running ? 0xFF : 0x00);
    uint8_t status = static_cast<uint8_t>((last_status & running_mask) | (first & ~running_mask));
    // Meta and system events, and data bytes under a system status, go the
    // long way.
    handled = status < 0xF0;
    if (!handled) {
        return Taken::written;
    }
    if (status == NO_STATUS) {
        return Taken::no_status;
    }
    merge.in_status[reader.track] = status;
    pos += running ? 0 : 1;
    const uint8_t data0 = pos[0];
    const uint8_t data1 = pos[1];
    const bool rewritten = merge.note_off_as_on && (status & 0xF0) == 0x80;
    status = static_cast<uint8_t>(status | (rewritten ? 0x10 : 0));
    const bool status_written = merge.every_status || status != merge.out_status || data0 >= 0x80;
    uint8_t* out = merge.writer.write_pos;
    const uint32_t delta = reader.time - merge.last_time;
    if (delta < 0x80) {
        *out++ = static_cast<uint8_t>(delta);
    } else if (delta <= MAX_VARLEN) {
        out = write_varlen_at(out, delta);
    } else {
        return Taken::too_large;
    }
    merge.last_time = reader.time;
    // Status and both data bytes are stored; only the bytes that count are kept.
    *out = status;
    out += status_written ? 1 : 0;
    out[0] = data0;
    out[1] = rewritten ? 0 : data1; // velocity 0 for the Note On that stands for a Note Off
    const auto data_count = static_cast<uint32_t>(data_byte_count(status));
    merge.writer.write_pos = out + data_count;
    merge.out_status = status;
    reader.pos = pos + data_count;
    return Taken::written;
}

// Takes the pending event of the reader's track: writes it, or ends the track.
Taken take_event(Merge& merge, Reader& reader)
{
    const uint8_t* pos = reader.pos;
    if (pos == reader.end) {
        return Taken::incomplete;
    }
    const uint8_t first = *pos++;
    uint8_t prefix[2] = {first, 0};
    uint32_t prefix_size = 1;
    if (first == META) {
        if (pos == reader.end) {
            return Taken::incomplete;
        }
        prefix[1] = *pos++;
        prefix_size = 2;
        if (prefix[1] == END_OF_TRACK) {
            // Not copied: the merge closes the output with one End of Track of its own.
            merge.out_status = 0;
            if (reader.time > merge.last_end_time) {
                merge.last_end_time = reader.time;
            }
            reader.pos = pos;
            return Taken::end_of_track;
        }
    } else if (first != SYSEX && first != SYSEX_ESCAPE) {
        return take_channel_event(merge, reader, first, pos);
    }
    return take_counted_event(merge, reader, pos, prefix, prefix_size);
}

// The closing End of Track, at the latest End of Track time and never before
// the last event written. Taken::written, or why it cannot be written.
Taken write_closing_event(Merge& merge)
{
    const uint32_t delta =
        merge.last_end_time > merge.last_time ? merge.last_end_time - merge.last_time : 0;
    if (delta > MAX_VARLEN) {
        return Taken::too_large;
    }
    const auto size = static_cast<uint32_t>(varlen_size(delta)) + 3;
    Writer& writer = merge.writer;
    make_room(writer, size);
    if (size > room_left(writer)) {
        return Taken::no_room;
    }
    uint8_t* out = write_varlen_at(writer.write_pos, delta);
    out[0] = META;
    out[1] = END_OF_TRACK;
    out[2] = 0;
    writer.write_pos = out + 3;
    return Taken::written;
}

// A track's End of Track event ends the track; what stands behind the event in
// its chunk is passed over. pos stands behind the prefix FF 2F.
const uint8_t* after_end_of_track(const Reader& reader)
{
    uint32_t length = 0;
    const uint8_t* pos = read_varlen_at(reader.pos, reader.end, &length);
    if (pos == nullptr || length > static_cast<uint32_t>(reader.end - pos)) {
        return reader.end;
    }
    return pos + length;
}

// Records why the merge stopped, for the event of the reader's track.
void record_failure(Conversion& state, Taken taken, int track)
{
    const Reason reason = taken == Taken::no_status ? Reason::no_status
                          : taken == Taken::no_room ? Reason::output_too_large
                                                    : Reason::value_too_large;
    fail_conversion(state, reason, taken == Taken::no_room ? -1 : track);
}

// Reads every track's first delta-time; false when one is out of range.
bool start_tracks(Merge& merge, int track_count)
{
    Conversion& state = *merge.state;
    bool in_range = true;
    for (int track = 0; track < track_count; ++track) {
        state.track_time[track] = 0;
        state.report.track_events[track] = 0;
        state.report.track_ending[track] = TrackEnding::not_reached;
        state.report.track_passed_over[track] = 0;
        Reader reader = reader_for(state, track);
        if (!read_next_delta(merge, reader) && in_range) {
            in_range = false;
            fail_conversion(state, Reason::value_too_large, track);
        }
        store_reader(state, reader);
    }
    return in_range;
}

// A window's event that wrote nothing: where the output stood when it was taken.
void note_silent_event(Merge& merge)
{
    if (merge.silent != nullptr) {
        SilentEvents& silent = *merge.silent;
        silent.offset[silent.count++] = output_written(merge.writer);
    }
}

// Takes events in the merged order while the next one lies before end_time:
// all of them when end_time is TRACK_FINISHED, which only finished tracks
// reach. 0, or -1 with the reason recorded.
int16_t merge_events(Merge& merge, int track_count, uint32_t end_time)
{
    Conversion& state = *merge.state;
    int16_t result = 0;
    Selection selection{};
    start_selection(selection, state, track_count);
    Reader reader = reader_for(state, track_of(selection.loser[0]));

    while (result == 0 && reader.time < end_time) {
        if (check_due(merge.writer) && !check_output(merge.writer)) {
            fail_conversion(state, Reason::output_too_large);
            result = -1;
            break;
        }
        const uint8_t* event_start = reader.pos;
        bool handled = false;
        Taken taken = take_common_channel_event(merge, reader, handled);
        if (!handled) {
            taken = take_event(merge, reader);
        }
        switch (taken) {
        case Taken::written:
            ++state.report.track_events[reader.track];
            if (!read_next_delta(merge, reader)) {
                fail_conversion(state, Reason::value_too_large, reader.track);
                result = -1;
            }
            break;
        case Taken::end_of_track:
            note_silent_event(merge);
            finish(merge, reader, TrackEnding::end_of_track, after_end_of_track(reader));
            break;
        case Taken::incomplete:
            note_silent_event(merge);
            finish(merge, reader, TrackEnding::inside_event, event_start);
            break;
        default:
            record_failure(state, taken, reader.track);
            result = -1;
            break;
        }
        // Another track may come first now. The reader is stored and reloaded
        // even when its track stays: which one comes next follows no pattern,
        // and a branch on it costs more than the copy.
        const int next =
            reselect(selection, reader.track, selection_key(reader.time, reader.track));
        store_reader(state, reader);
        reader = reader_for(state, next);
    }
    store_reader(state, reader);
    return result;
}

Merge start_merge(Conversion& state, int16_t track_count)
{
    Merge merge{};
    merge.state = &state;
    merge.every_status = state.request.every_status != 0;
    merge.note_off_as_on = state.request.note_off_as_on != 0;
    merge.active_tracks = track_count;
    merge.writer = start_writer(state.output, state.request, state.input_size);
    return merge;
}

} // namespace

int16_t merge_tracks(Conversion& state, int16_t track_count)
{
    Merge merge = start_merge(state, track_count);
    uint8_t in_status[MAX_TRACKS] = {};
    merge.in_status = in_status;
    int16_t result = start_tracks(merge, track_count) ? 0 : -1;
    if (result == 0) {
        result = merge_events(merge, track_count, TRACK_FINISHED);
    }

    const Taken closing = write_closing_event(merge);
    if (closing != Taken::written) {
        record_failure(state, closing, -1);
        result = -1;
    }
    state.last_end_time = merge.last_end_time;
    finish_writer(state.output, merge.writer);
    state.report.merge_ran = true;
    state.report.merge_bytes = state.output.output_length;
    return result;
}

int16_t merge_window(Conversion& window, int16_t track_count, const WindowStart& start,
                     SilentEvents& silent)
{
    Merge merge = start_merge(window, track_count);
    uint8_t in_status[MAX_TRACKS] = {};
    std::memcpy(in_status, start.in_status, sizeof in_status);
    merge.in_status = in_status;
    merge.out_status = start.out_status;
    merge.last_time = start.last_time;
    merge.silent = &silent;
    silent.count = 0;
    for (int track = 0; track < track_count; ++track) {
        window.track_pos[track] = start.track_pos[track];
        window.track_time[track] = start.track_time[track];
    }
    const int16_t result = merge_events(merge, track_count, start.end_time);
    finish_writer(window.output, merge.writer);
    return result;
}
