// SPDX-License-Identifier: MIT
// Generated multi-track files against a decoder of the test's own: the output
// must hold every input event at its absolute time, in time order with ties
// going to the lower track, under every option set; merged in windows, the
// same bytes.
#include "convert/convert.hpp"
#include "convert/state.hpp"
#include "fuzz/windowed_check.hpp"
#include "support/smf_bytes.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace
{

// Random tracks are built together with the list of events they hold, then merged and judged in
// two ways. One path converts the file, decodes the output with the small reader here and compares
// it with a stably sorted list; the other asks windowed_difference whether a merge in windows
// gives other bytes. An event is kept as absolute time plus full status and data, so running
// status and the form of lengths drop out of the comparison. A test draws all its files from one
// seeded Generator, so an added or removed draw changes the files after it.
struct Event {
    uint32_t time;
    Bytes bytes; // full status (or FF type / F0 / F7), then data, without lengths
    bool operator==(const Event& other) const { return time == other.time && bytes == other.bytes; }
};

// The same track in two forms, built side by side: the encoded chunk data that goes into the file,
// and the events a correct reader should find there.
struct GeneratedTrack {
    Bytes data;
    std::vector<Event> events; // as the input holds them, End of Track excluded
    // When this stays false, end_time is 0 and must not count towards the closing time.
    bool has_end = false;
    uint32_t end_time = 0;
};

// Splits the value into 7-bit groups, lowest first, and writes them highest first. Extra leading
// bytes are 0x80, a zero group with the continuation bit, so they lengthen the form but not the
// value: 200 gives 81 48, with one extra byte 80 81 48.
void put_varlen(Bytes& out, uint32_t value, int extra_leading_bytes = 0)
{
    Bytes groups;
    // The loop runs at least once, so 0 still gets its single byte 00.
    do {
        groups.push_back(static_cast<uint8_t>(value & 0x7F));
        value >>= 7;
    } while (value != 0);
    for (int i = 0; i < extra_leading_bytes; ++i) {
        out.push_back(0x80);
    }
    for (size_t i = groups.size(); i-- > 0;) {
        // Index 0 is the lowest group and comes out last; it alone lacks the top bit, which ends
        // the quantity.
        out.push_back(static_cast<uint8_t>(groups[i] | (i != 0 ? 0x80 : 0)));
    }
}

class Generator
{
  public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    // Gives 0 to bound - 1, both included, so bound must be at least 1.
    int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }

    // Writes up to 39 events into data and, in parallel, into events. Even with the largest
    // delta-time, 40127, before each event and the End of Track, the time stays near 1.6 million,
    // far below the 0x0FFFFFFF that four bytes can hold.
    GeneratedTrack track()
    {
        GeneratedTrack track;
        uint32_t time = 0;
        // 0 stands for no status yet; no channel status can equal it, so the first channel event
        // always writes its status byte.
        uint8_t running = 0;
        const int count = below(40);
        const uint8_t channel = static_cast<uint8_t>(below(16));
        for (int i = 0; i < count; ++i) {
            const uint32_t delta = delta_time();
            time += delta;
            // About one delta-time in twenty gets one or two extra leading bytes, a form the
            // output must shorten.
            put_varlen(track.data, delta, below(20) == 0 ? 1 + below(2) : 0);
            Event event{time, {}};
            // Of twenty draws two give a meta event, two a sysex event and sixteen a channel
            // event. The first two kinds leave running alone, so the input's running status may
            // carry across them.
            const int kind = below(20);
            if (kind < 2) {
                const uint8_t type = kind == 0 ? 0x01 : 0x51;
                const Bytes payload = data_bytes(type == 0x51 ? 3 : below(5), 0x7F);
                append_counted(track.data, {0xFF, type}, payload);
                event.bytes = concat({{0xFF, type}, payload});
            } else if (kind < 4) {
                const uint8_t type = kind == 2 ? 0xF0 : 0xF7;
                // Sysex payloads use the full byte range, so a payload may hold bytes that look
                // like a status. The counted length is what ends the event.
                const Bytes payload = data_bytes(1 + below(6), 0xFF);
                append_counted(track.data, {type}, payload);
                event.bytes = concat({{type}, payload});
            } else {
                const uint8_t status = channel_status(channel);
                if (status == running && below(2) == 0) {
                    // The input's own running status: the status byte is left out.
                } else {
                    track.data.push_back(status);
                }
                running = status;
                // Statuses C0 to DF take one data byte, the other channel statuses two.
                const Bytes data = data_bytes(status >= 0xC0 && status < 0xE0 ? 1 : 2, 0x7F);
                track.data.insert(track.data.end(), data.begin(), data.end());
                event.bytes = concat({{status}, data});
            }
            track.events.push_back(event);
        }
        // One track in five stops without an End of Track, so the merge must also accept the end
        // of the data as the track's end.
        if (below(5) != 0) {
            const uint32_t delta = delta_time();
            put_varlen(track.data, delta);
            track.data.insert(track.data.end(), {0xFF, 0x2F, 0x00});
            track.has_end = true;
            track.end_time = time + delta;
            // These four bytes would decode as one more note. They are not in events, so a merge
            // that reads on past End of Track fails the count.
            if (below(4) == 0) {
                track.data.insert(track.data.end(), {0x00, 0x90, 0x3C, 0x64}); // never read
            }
        }
        return track;
    }

  private:
    // Four draws in ten give 0, which makes ties between tracks and within one common. Five give 1
    // to 127, a single byte, and one gives 128 to 40127, two or three bytes.
    uint32_t delta_time()
    {
        const int kind = below(10);
        if (kind < 4) {
            return 0;
        }
        return static_cast<uint32_t>(kind < 9 ? 1 + below(127) : 128 + below(40000));
    }

    uint8_t channel_status(uint8_t channel)
    {
        // Repeated entries weight the draw: Note On and Note Off each come up twice in nine. The
        // bound passed to below must match the number of entries.
        static const uint8_t kinds[] = {0x90, 0x90, 0x80, 0x80, 0xB0, 0xC0, 0xD0, 0xE0, 0xA0};
        return static_cast<uint8_t>(kinds[below(9)] | channel);
    }

    Bytes data_bytes(int count, int largest)
    {
        Bytes data;
        for (int i = 0; i < count; ++i) {
            data.push_back(static_cast<uint8_t>(below(largest + 1)));
        }
        return data;
    }

    // Payloads hold at most six bytes, so the length is one group; one time in six a leading 80
    // precedes it, as in FF 51 80 03 and three data bytes.
    void append_counted(Bytes& out, const Bytes& prefix, const Bytes& payload)
    {
        out.insert(out.end(), prefix.begin(), prefix.end());
        put_varlen(out, static_cast<uint32_t>(payload.size()), below(6) == 0 ? 1 : 0);
        out.insert(out.end(), payload.begin(), payload.end());
    }

    std::mt19937 random_;
};

uint32_t read_quantity(const Bytes& bytes, size_t& pos)
{
    uint32_t value = 0;
    for (;;) {
        // at() throws when a quantity runs off the end, so a damaged output fails the test instead
        // of reading foreign memory.
        const uint8_t byte = bytes.at(pos++);
        value = (value << 7) | (byte & 0x7Fu);
        if (byte < 0x80) {
            return value;
        }
    }
}

// Decodes a format 0 output into its events; the closing End of Track is
// returned apart. Checks the frame, and that no system status or status after
// a meta or sysex event is left out.
std::vector<Event> decode_format0(const Bytes& file, bool every_status, Event& closing)
{
    // Twelve bytes in hex with spaces take 35 characters; the two division bytes behind them are
    // left out of this comparison.
    EXPECT_EQ(to_hex(Bytes(file.begin(), file.begin() + 14)).substr(0, 35),
              "4D 54 68 64 00 00 00 06 00 00 00 01");
    // The 14-byte header and the 4-byte chunk tag put the length field at byte 18 and the track
    // data at byte 22.
    const uint32_t length = (uint32_t{file.at(18)} << 24) | (uint32_t{file.at(19)} << 16) |
                            (uint32_t{file.at(20)} << 8) | file.at(21);
    EXPECT_EQ(length, file.size() - 22);
    std::vector<Event> events;
    size_t pos = 22;
    uint32_t time = 0;
    uint8_t running = 0;
    while (pos < file.size()) {
        time += read_quantity(file, pos);
        Event event{time, {}};
        // The byte is looked at without moving pos, because under running status it is already the
        // first data byte.
        const uint8_t first = file.at(pos);
        if (first == 0xFF || first == 0xF0 || first == 0xF7) {
            ++pos;
            event.bytes.push_back(first);
            if (first == 0xFF) {
                event.bytes.push_back(file.at(pos++));
            }
            const size_t before = pos;
            const uint32_t size = read_quantity(file, pos);
            // The length must be in its shortest form: 80 03 in the input has to come out as 03.
            EXPECT_EQ(pos - before, static_cast<size_t>(size < 0x80 ? 1 : size < 0x4000 ? 2 : 3));
            event.bytes.insert(event.bytes.end(), file.begin() + static_cast<long>(pos),
                               file.begin() + static_cast<long>(pos + size));
            pos += size;
            // Clearing running makes a status left out after a meta or sysex event fail the check
            // below.
            running = 0;
            if (event.bytes[0] == 0xFF && event.bytes[1] == 0x2F) {
                closing = event;
                EXPECT_EQ(pos, file.size()) << "End of Track before the end";
                break;
            }
        } else {
            uint8_t status = first;
            // pos stays on the data byte here, so the loop below reads it as data.
            if (first < 0x80) {
                EXPECT_FALSE(every_status) << "status left out at " << pos;
                EXPECT_NE(running, 0) << "running status without a status at " << pos;
                status = running;
            } else {
                ++pos;
            }
            running = status;
            const int count = status >= 0xC0 && status < 0xE0 ? 1 : 2;
            event.bytes.push_back(status);
            for (int i = 0; i < count; ++i) {
                event.bytes.push_back(file.at(pos++));
            }
        }
        events.push_back(event);
    }
    return events;
}

// Generates a file of track_count tracks and checks its merge under every
// option set.
void check_generated_file(Generator& generator, int file, int track_count)
{
    std::vector<GeneratedTrack> tracks;
    std::vector<Bytes> chunks;
    for (int i = 0; i < track_count; ++i) {
        tracks.push_back(generator.track());
        chunks.push_back(tracks.back().data);
    }
    const Bytes input = smf(1, chunks, 96);

    // Bit 0 asks for running status, bit 1 for Note Off as Note On; the four values cover each
    // combination on the same input.
    for (int options = 0; options < 4; ++options) {
        SCOPED_TRACE("file " + std::to_string(file) + " options " + std::to_string(options));
        const bool running_status = (options & 1) != 0;
        const bool note_off_as_on = (options & 2) != 0;

        // Expected: every event, Note Off rewritten when asked, sorted by
        // time, ties by track, each track's own order kept.
        std::vector<std::pair<int, Event>> expected;
        // The closing event belongs at the later of two times: the latest End of Track and the
        // latest event. The second decides when a track without End of Track runs longest.
        uint32_t last_end = 0;
        uint32_t last_time = 0;
        for (int i = 0; i < track_count; ++i) {
            // Taken by value, since the rewriting below must not reach the tracks that the next
            // option set starts from.
            for (Event event : tracks[static_cast<size_t>(i)].events) {
                // Turns 80 3C 40 into 90 3C 00. Meta and sysex events start with F0 or above, so
                // the mask leaves them out.
                if (note_off_as_on && (event.bytes[0] & 0xF0) == 0x80) {
                    event.bytes[0] = static_cast<uint8_t>(0x90 | (event.bytes[0] & 0x0F));
                    event.bytes[2] = 0;
                }
                last_time = std::max(last_time, event.time);
                expected.emplace_back(i, event);
            }
            if (tracks[static_cast<size_t>(i)].has_end) {
                last_end = std::max(last_end, tracks[static_cast<size_t>(i)].end_time);
            }
        }
        // Events of one track at one time compare equal, and a stable sort keeps them in the order
        // they were added, which is the track's own.
        std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
            return a.second.time != b.second.time ? a.second.time < b.second.time
                                                  : a.first < b.first;
        });

        Conversion state;
        state.request.every_status = running_status ? 0 : 1;
        state.request.note_off_as_on = note_off_as_on ? 1 : 0;
        const int16_t result = convert_image(state, input.data(), input.size());
        ASSERT_EQ(result, 0);
        const uint8_t* image = state.output.output_image.get();
        // The bytes are copied out before release_images, so the decoding below does not depend on
        // the images in state.
        const Bytes output(image, image + state.output.output_length);
        uint32_t events_written = 0;
        for (int i = 0; i < track_count; ++i) {
            events_written += state.report.track_events[i];
        }
        EXPECT_EQ(events_written, expected.size());
        release_images(state);

        // Starts empty, so an output without End of Track fails the comparison of the closing
        // bytes.
        Event closing{0, {}};
        const std::vector<Event> events = decode_format0(output, !running_status, closing);
        // The sizes must agree before the loop, which indexes both lists by the same number.
        ASSERT_EQ(events.size(), expected.size());
        for (size_t i = 0; i < events.size(); ++i) {
            ASSERT_EQ(events[i], expected[i].second) << "event " << i;
        }
        EXPECT_EQ(closing.bytes, (Bytes{0xFF, 0x2F}));
        EXPECT_EQ(closing.time, std::max(last_end, last_time));
    }
}

// The same files merged in windows, forced on, against the merge on one
// thread, under every option set: on one thread at the finest spacing, and on
// the threads of another run, the files taking turns.
void check_windowed_file(Generator& generator, int file, int track_count)
{
    std::vector<Bytes> chunks;
    chunks.reserve(static_cast<size_t>(track_count));
    for (int i = 0; i < track_count; ++i) {
        // The event list is dropped: here the reference is another merge of the same input, not
        // the expected events.
        chunks.push_back(generator.track().data);
    }
    const Bytes input = smf(1, chunks, 96);
    // Skips entry 0, which is run for each file anyway, and steps through the rest in turn.
    // WINDOWED_RUNS needs at least two entries, or the remainder would divide by zero.
    const size_t other = 1 + static_cast<size_t>(file) % (WINDOWED_RUNS.size() - 1);
    for (int options = 0; options < 4; ++options) {
        for (const WindowedRun& run : {WINDOWED_RUNS[0], WINDOWED_RUNS[other]}) {
            EXPECT_EQ(windowed_difference(input.data(), input.size(), options, run), "")
                << "file " << file << ", options " << options << ", " << run.threads << " threads, "
                << run.checkpoint_events << "/" << run.window_events << " events";
        }
    }
}

TEST(Differential, GeneratedFilesUnderEveryOptionSet)
{
    // The tracks of a file are drawn before its first check, so a failed file does not shift the
    // ones after it.
    Generator generator(20261220);
    for (int file = 0; file < 300; ++file) {
        // Each tenth file has 63 tracks, the others 2 to 16.
        check_generated_file(generator, file, 2 + (file % 10 == 0 ? 61 : generator.below(15)));
    }
}

TEST(Differential, GeneratedFilesMergedInWindows)
{
    // Same seed and same order of draws as the test above, so these are the same inputs.
    Generator generator(20261220);
    for (int file = 0; file < 300; ++file) {
        check_windowed_file(generator, file, 2 + (file % 10 == 0 ? 61 : generator.below(15)));
    }
}

TEST(Differential, TrackCountsMergedInWindows)
{
    Generator generator(20261221);
    for (const int track_count : {2, 16, 17, 33, 63}) {
        for (int file = 0; file < 40; ++file) {
            check_windowed_file(generator, file, track_count);
        }
    }
}

// Track counts where the selection of the next track changes shape: the
// fewest, a full power of two and one track more, and the most.
TEST(Differential, TrackCountsAtTheSelectionsWidths)
{
    // Seed, counts and loops match the windowed test before it, so both see the same 200 files.
    Generator generator(20261221);
    const int track_counts[] = {2, 16, 17, 33, 63};
    for (const int track_count : track_counts) {
        for (int file = 0; file < 40; ++file) {
            SCOPED_TRACE(std::to_string(track_count) + " tracks");
            check_generated_file(generator, file, track_count);
        }
    }
}

} // namespace
