#include "convert/merge.hpp"

#include "convert/state.hpp"
#include "midifile/events.hpp"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{

constexpr uint32_t PROGRESS_STEP = 0x400;
constexpr uint8_t META = 0xFF;
constexpr uint8_t END_OF_TRACK = 0x2F;
constexpr uint8_t SYSEX = 0xF0;
constexpr uint8_t SYSEX_ESCAPE = 0xF7;
constexpr uint8_t NO_STATUS = 0;

// State of one merge; it lives for one call and nothing of it outlives it.
struct Merge {
    uint8_t in_status[MAX_TRACKS]; // last status read per track, NO_STATUS before the first
    uint8_t out_status;            // status of the last channel event written, 0 after meta/sysex
    uint32_t last_time;            // absolute time of the last event written
    int16_t active_tracks;
    uint8_t* write_pos; // the write cursor, kept here while the merge runs
    uint8_t* output_limit;
    uint32_t progress_threshold;
    bool flush_progress;
};

enum class Taken { written, end_of_track, incomplete, failed, no_room };

uint32_t bytes_written(const Merge& merge)
{
    return static_cast<uint32_t>(merge.write_pos - g_output_image);
}

uint32_t room_left(const Merge& merge)
{
    return static_cast<uint32_t>(merge.output_limit - merge.write_pos);
}

void finish_track(Merge& merge, int track)
{
    g_track_time[track] = TRACK_FINISHED;
    --merge.active_tracks;
}

// Reads the delta-time of the track's next event and adds it to its time. A
// track whose data ends here, or ends inside the delta-time, is finished
// without an end time. False when the time would reach TRACK_FINISHED.
bool read_next_delta(Merge& merge, int track)
{
    const uint8_t* pos = g_track_pos[track];
    uint32_t delta = 0;
    const uint8_t* after =
        pos == g_track_end[track] ? nullptr : read_varlen_at(pos, g_track_end[track], &delta);
    if (after == nullptr) {
        finish_track(merge, track);
        return true;
    }
    if (delta >= TRACK_FINISHED - g_track_time[track]) {
        return false;
    }
    g_track_time[track] += delta;
    g_track_pos[track] = after;
    return true;
}

// The pending track with the earliest time; among equal times the lowest.
int select_track(int track_count)
{
    int selected = 0;
    for (int track = 1; track < track_count; ++track) {
        if (g_track_time[track] < g_track_time[selected]) {
            selected = track;
        }
    }
    return selected;
}

// Delta-time of an event at time, checked against the largest written form.
bool delta_to(const Merge& merge, uint32_t time, uint32_t* delta)
{
    *delta = time - merge.last_time;
    return *delta <= MAX_VARLEN;
}

// Meta (prefix FF type) and system exclusive (prefix F0 or F7) events: the
// length is written in its shortest form and the counted bytes copied.
Taken take_counted_event(Merge& merge, int track, const uint8_t* pos, const uint8_t* prefix,
                         uint32_t prefix_size)
{
    const uint8_t* end = g_track_end[track];
    uint32_t length = 0;
    pos = read_varlen_at(pos, end, &length);
    if (pos == nullptr || length > static_cast<uint32_t>(end - pos)) {
        return Taken::incomplete;
    }
    const uint32_t time = g_track_time[track];
    uint32_t delta = 0;
    if (!delta_to(merge, time, &delta) || length > MAX_VARLEN) {
        return Taken::failed;
    }
    const auto needed =
        static_cast<uint32_t>(varlen_size(delta) + varlen_size(length)) + prefix_size + length;
    if (needed > room_left(merge)) {
        return Taken::no_room;
    }
    uint8_t* out = write_varlen_at(merge.write_pos, delta);
    std::memcpy(out, prefix, prefix_size);
    out = write_varlen_at(out + prefix_size, length);
    std::memcpy(out, pos, length);
    merge.write_pos = out + length;
    merge.out_status = 0;
    merge.last_time = time;
    g_track_pos[track] = pos + length;
    return Taken::written;
}

Taken take_meta_event(Merge& merge, int track, const uint8_t* pos)
{
    if (pos == g_track_end[track]) {
        return Taken::incomplete;
    }
    const uint8_t type = *pos++;
    if (type == END_OF_TRACK) {
        // Not copied: the merge closes the output with one End of Track of its own.
        merge.out_status = 0;
        if (g_track_time[track] > g_last_end_time) {
            g_last_end_time = g_track_time[track];
        }
        finish_track(merge, track);
        return Taken::end_of_track;
    }
    const uint8_t prefix[2] = {META, type};
    return take_counted_event(merge, track, pos, prefix, 2);
}

// Channel events, and the system statuses F1-F6 and F8-FE that share their
// form. pos stands behind the first byte, which is the status or, under the
// input's running status, the first data byte.
Taken take_channel_event(Merge& merge, int track, uint8_t first, const uint8_t* pos)
{
    uint8_t status = first;
    if (first < 0x80) {
        status = merge.in_status[track];
        if (status == NO_STATUS) {
            return Taken::failed;
        }
        --pos;
    } else {
        merge.in_status[track] = first;
    }
    const auto data_count = static_cast<uint32_t>(data_byte_count(status));
    if (data_count > static_cast<uint32_t>(g_track_end[track] - pos)) {
        return Taken::incomplete;
    }
    const bool rewritten = g_note_off_as_on != 0 && (status & 0xF0) == 0x80;
    if (rewritten) {
        status = static_cast<uint8_t>(0x90 | (status & 0x0F));
    }
    // Running status covers channel statuses only: a system status left out
    // would leave its data bytes, or no bytes at all, without an event.
    const bool status_written = g_every_status != 0 || status != merge.out_status || status >= 0xF0;
    const uint32_t time = g_track_time[track];
    uint32_t delta = 0;
    if (!delta_to(merge, time, &delta)) {
        return Taken::failed;
    }
    const uint32_t needed =
        static_cast<uint32_t>(varlen_size(delta)) + (status_written ? 1 : 0) + data_count;
    if (needed > room_left(merge)) {
        return Taken::no_room;
    }
    uint8_t* out = write_varlen_at(merge.write_pos, delta);
    if (status_written) {
        *out++ = status;
    }
    for (uint32_t i = 0; i < data_count; ++i) {
        *out++ = pos[i];
    }
    if (rewritten) {
        out[-1] = 0; // velocity of the Note On that stands for the Note Off
    }
    merge.write_pos = out;
    merge.out_status = status;
    merge.last_time = time;
    g_track_pos[track] = pos + data_count;
    return Taken::written;
}

// Takes the pending event of track: writes it, or ends the track.
Taken take_event(Merge& merge, int track)
{
    const uint8_t* pos = g_track_pos[track];
    if (pos == g_track_end[track]) {
        return Taken::incomplete;
    }
    const uint8_t first = *pos++;
    if (first == META) {
        return take_meta_event(merge, track, pos);
    }
    if (first == SYSEX || first == SYSEX_ESCAPE) {
        return take_counted_event(merge, track, pos, &first, 1);
    }
    return take_channel_event(merge, track, first, pos);
}

void print_progress(Merge& merge)
{
    const uint32_t written = bytes_written(merge);
    if (written < merge.progress_threshold) {
        return;
    }
    std::printf("Processing... %5ldbyte\r", static_cast<long>(written));
    if (merge.flush_progress) {
        std::fflush(stdout);
    }
    merge.progress_threshold += PROGRESS_STEP;
}

// The closing End of Track, at the latest End of Track time and never before
// the last event written. False when it cannot be written.
bool write_closing_event(Merge& merge)
{
    const uint32_t delta =
        g_last_end_time > merge.last_time ? g_last_end_time - merge.last_time : 0;
    if (delta > MAX_VARLEN || static_cast<uint32_t>(varlen_size(delta)) + 3 > room_left(merge)) {
        return false;
    }
    uint8_t* out = write_varlen_at(merge.write_pos, delta);
    out[0] = META;
    out[1] = END_OF_TRACK;
    out[2] = 0;
    merge.write_pos = out + 3;
    return true;
}

} // namespace

int16_t merge_tracks(int16_t track_count)
{
    Merge merge{};
    merge.write_pos = g_write_pos;
    merge.output_limit = g_output_image + g_input_size + g_input_size / 2;
    merge.progress_threshold = (bytes_written(merge) & 0x3FF) + PROGRESS_STEP;
    merge.flush_progress = isatty(STDOUT_FILENO) != 0;
    merge.active_tracks = track_count;
    g_last_end_time = 0;
    int16_t result = 0;

    for (int track = 0; track < track_count; ++track) {
        g_track_time[track] = 0;
    }
    for (int track = 0; track < track_count; ++track) {
        if (!read_next_delta(merge, track)) {
            result = -1;
        }
    }

    while (result == 0 && merge.active_tracks != 0) {
        if (merge.write_pos >= merge.output_limit) {
            result = -1;
            break;
        }
        print_progress(merge);
        const int track = select_track(track_count);
        switch (take_event(merge, track)) {
        case Taken::written:
            if (!read_next_delta(merge, track)) {
                result = -1;
            }
            break;
        case Taken::end_of_track:
            break;
        case Taken::incomplete:
            finish_track(merge, track);
            break;
        case Taken::failed:
        case Taken::no_room:
            result = -1;
            break;
        }
    }

    if (!write_closing_event(merge)) {
        result = -1;
    }
    g_write_pos = merge.write_pos;
    g_output_length = bytes_written(merge);
    std::printf("Done          %5ldbyte\n", static_cast<long>(g_output_length));
    return result;
}
