// SPDX-License-Identifier: MIT
#include "bench/smf_generator.hpp"

#include <algorithm>
#include <string>

namespace
{

// Builds synthetic MIDI files of about a wanted size from a seed. make_large_file sets up the
// tracks and goes on bar by bar: the role functions add events to a track's pending list in
// whatever order suits them, then write_until sorts the list and encodes the events before the
// bar's end into the track's data. When a bar takes the file over the target, the tracks go back
// to the marks taken before it. end_tracks then writes what is still pending and assemble_file
// joins the chunks. Each track draws from a Random of its own, so no track shifts the numbers of
// another.
constexpr uint32_t DIVISION = 480; // ticks per quarter note
constexpr uint32_t BEAT = DIVISION;
constexpr uint32_t BAR = 4 * BEAT; // 4/4 throughout
constexpr uint8_t DRUM_CHANNEL = 9;
constexpr uint32_t FILE_HEADER_SIZE = 14;
constexpr uint32_t CHUNK_HEAD_SIZE = 8;
// A delta-time in a MIDI file has at most 4 bytes of 7 bits each, so counting 4 gives an upper
// bound.
constexpr uint32_t MAX_DELTA_SIZE = 4;
constexpr uint32_t END_OF_TRACK_SIZE = MAX_DELTA_SIZE + 3; // FF 2F 00

// make_tracks deals these out by track index modulo ROLE_COUNT. A new role needs a name and a
// program in the two tables below, in the same order, and a case in generate_bar.
enum Role { PIANO, DRUMS, BASS, PAD, LEAD, GUITAR, VOCAL, ROLE_COUNT };

const char* const ROLE_NAMES[ROLE_COUNT] = {"Piano", "Drums",  "Bass", "Pad",
                                            "Lead",  "Guitar", "Vocal"};
const uint8_t ROLE_PROGRAMS[ROLE_COUNT] = {0, 0, 33, 89, 80, 25, 52};
const char* const SECTION_NAMES[] = {"Intro", "Verse", "Chorus", "Bridge", "Solo", "Outro"};
const char* const SYLLABLES[] = {"la", "na", "oh", "yeah", "ah", "love", "you", "me"};

// xorshift64*: small and fast, and the same numbers on every machine, which
// the standard distributions do not promise.
class Random
{
  public:
    // A xorshift state of 0 would stay 0 for ever; the added constant keeps seed 0 from giving it.
    explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}

    uint32_t next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
    }

    // 0 to bound - 1.
    uint32_t below(uint32_t bound)
    {
        // Scales the 32-bit draw instead of taking a remainder: a draw of 0x80000000 with bound
        // 100 gives 50. The product needs 64 bits.
        return static_cast<uint32_t>((static_cast<uint64_t>(next()) * bound) >> 32);
    }

    bool percent(uint32_t chance) { return below(100) < chance; }

  private:
    uint64_t state_;
};

uint8_t to_byte(uint32_t value)
{
    return static_cast<uint8_t>(value & 0xFFu);
}

// Keeps 7 bits, because a data byte with its top bit set would read as a status byte.
uint8_t to_data(uint32_t value)
{
    return static_cast<uint8_t>(value & 0x7Fu);
}

// Takes groups of 7 bits from the low end, then writes them from the high end, with the top bit
// set on all but the last: 480 gives the groups 60 and 03 (hex) and is written 83 60. Zero still
// gives one byte, as the loop runs at least once. Five groups have room for 32 bits.
void put_varlen(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = to_data(value);
        value >>= 7;
    } while (value != 0);
    while (count-- > 1) {
        out.push_back(static_cast<uint8_t>(groups[count] | 0x80u));
    }
    out.push_back(groups[0]);
}

// One event before it is written: a channel event in place, a meta or system
// exclusive event whole (prefix, length and data) in counted.
struct Event {
    uint32_t time = 0;
    uint8_t channel_bytes[3] = {};
    // Status and data bytes in use; 0 marks an event held in counted, and write_event and
    // pending_bytes choose by it.
    uint8_t channel_size = 0;
    std::vector<uint8_t> counted;
};

// The generator's state for one track. Events pass from pending to data, and written_time and
// written_status describe the last event in data, so the three must change together.
struct Track {
    Role role = PIANO;
    uint8_t channel = 0;
    bool running_status = false;    // repeated status bytes are left out
    bool zero_velocity_off = false; // note ends are Note On with velocity 0
    bool humanized = false;         // played in, not quantized: times wander a few ticks
    uint8_t program = 0;
    Random random{0};
    std::vector<Event> pending; // generated, not yet written: at or after the written time
    std::vector<uint8_t> data;  // the track chunk's data so far
    uint32_t written_time = 0;
    uint8_t written_status = 0; // status that running status may leave out; 0 after meta/sysex
};

// Program change (C0) and channel pressure (D0) carry one data byte, the other channel messages
// two.
uint32_t data_count(uint8_t status)
{
    const uint32_t kind = status & 0xF0u;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// kind must have its low four bits clear, as the channel goes there. second is stored for one-byte
// kinds as well, but channel_size leaves it out: a program change has size 2.
void add_channel(Track& track, uint32_t time, uint8_t kind, uint32_t first, uint32_t second)
{
    Event event;
    event.time = time;
    event.channel_bytes[0] = static_cast<uint8_t>(kind | track.channel);
    event.channel_bytes[1] = to_data(first);
    event.channel_bytes[2] = to_data(second);
    event.channel_size = static_cast<uint8_t>(1 + data_count(event.channel_bytes[0]));
    track.pending.push_back(std::move(event));
}

// The length counts the payload alone, not the prefix: a track name of 5 bytes becomes FF 03 05
// and then the text.
void add_counted(Track& track, uint32_t time, const uint8_t* prefix, size_t prefix_size,
                 const uint8_t* payload, size_t payload_size)
{
    Event event;
    event.time = time;
    event.counted.assign(prefix, prefix + prefix_size);
    put_varlen(event.counted, static_cast<uint32_t>(payload_size));
    event.counted.insert(event.counted.end(), payload, payload + payload_size);
    track.pending.push_back(std::move(event));
}

void add_meta(Track& track, uint32_t time, uint8_t type, const uint8_t* payload, size_t size)
{
    const uint8_t prefix[2] = {0xFF, type};
    add_counted(track, time, prefix, 2, payload, size);
}

void add_text(Track& track, uint32_t time, uint8_t type, const std::string& text)
{
    add_meta(track, time, type, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void add_sysex(Track& track, uint32_t time, uint8_t prefix, const std::vector<uint8_t>& payload)
{
    add_counted(track, time, &prefix, 1, payload.data(), payload.size());
}

// A note and its end; the end comes before a new note of the same key at the
// same time because events of equal time keep the order they were added in.
void add_note(Track& track, uint32_t time, uint32_t duration, uint32_t key, uint32_t velocity)
{
    add_channel(track, time, 0x90, key, velocity);
    // A Note On with velocity 0 has the same status byte as the note's start, so running status
    // can leave the status out over whole runs of notes.
    if (track.zero_velocity_off) {
        add_channel(track, time + duration, 0x90, key, 0);
    } else {
        add_channel(track, time + duration, 0x80, key, 64);
    }
}

// Moves a time 0 to 6 ticks later and never earlier, so an event cannot fall before its bar, where
// the track may already be written. A quantized track draws no number here.
uint32_t wander(Track& track, uint32_t time)
{
    if (!track.humanized) {
        return time;
    }
    return time + track.random.below(7);
}

void add_tempo(Track& track, uint32_t time, uint32_t beats_per_minute)
{
    // Microseconds per quarter note, in three bytes with the high one first: 120 beats a minute
    // give 500000, written 07 A1 20. Below 4 beats a minute the value would no longer fit.
    const uint32_t micros = 60000000u / beats_per_minute;
    const uint8_t payload[3] = {to_byte(micros >> 16), to_byte(micros >> 8), to_byte(micros)};
    add_meta(track, time, 0x51, payload, 3);
}

// Roland GS parameter change: address, one value and the checksum.
std::vector<uint8_t> gs_parameter(uint32_t address, uint32_t value)
{
    std::vector<uint8_t> payload = {0x41, 0x10, 0x42, 0x12};
    const uint8_t body[4] = {to_data(address >> 16), to_data(address >> 8), to_data(address),
                             to_data(value)};
    uint32_t sum = 0;
    for (const uint8_t byte : body) {
        payload.push_back(byte);
        sum += byte;
    }
    // Brings address, value and checksum to a multiple of 128. For 40 00 7F with value 0 the sum
    // is 191, the remainder 63 and the checksum 65 (hex 41). With remainder 0 the 128 is masked to
    // 0.
    payload.push_back(to_data(128 - (sum % 128)));
    // The closing F7 counts in the event's length; the opening F0 is the prefix that add_sysex
    // writes and is not part of the payload.
    payload.push_back(0xF7);
    return payload;
}

void start_conductor(Track& track)
{
    add_text(track, 0, 0x02, "(c) tracmeld benchmark corpus");
    // The second byte is a power of two: 4 over 2 to the 2nd is 4/4, which BAR relies on.
    const uint8_t time_signature[4] = {4, 2, 24, 8};
    add_meta(track, 0, 0x58, time_signature, 4);
    const uint8_t key_signature[2] = {0, 0};
    add_meta(track, 0, 0x59, key_signature, 2);
    add_tempo(track, 0, 120);
    add_sysex(track, 0, 0xF0, gs_parameter(0x40007F, 0)); // GS reset
}

void start_track(Track& track, int index)
{
    add_text(track, 0, 0x03, std::string(ROLE_NAMES[track.role]) + " " + std::to_string(index));
    if (track.random.percent(50)) {
        add_text(track, 0, 0x04, "GS " + std::string(ROLE_NAMES[track.role]));
    }
    add_channel(track, 0, 0xB0, 0, 0); // bank select
    add_channel(track, 0, 0xC0, track.program, 0);
    add_channel(track, 0, 0xB0, 7, 90 + track.random.below(30));
    add_channel(track, 0, 0xB0, 10, track.random.below(128));
    add_channel(track, 0, 0xB0, 91, 40);
    // Pitch bend at its centre: low bits 0 and high bits 0x40 make 0x2000, where bend_run starts
    // and ends too.
    add_channel(track, 0, 0xE0, 0, 0x40);
    if (track.role == PAD || track.role == LEAD) {
        // The channel goes into the middle byte of the address: channel 3 gives 40 13 15.
        add_sysex(track, 0, 0xF0, gs_parameter(0x401015u + (track.channel * 0x100u), 1));
    }
}

// Adds the events that concern the whole piece to track 0, which plays its own role in the same
// bar as well.
void conductor_bar(Track& track, uint32_t bar, uint32_t start)
{
    if (bar % 4 == 0) {
        add_tempo(track, start, 110 + track.random.below(30));
    }
    if (bar % 16 == 0) {
        // A section lasts 16 bars, so bar 16 is Verse, and the six names start again at bar 96.
        add_text(track, start, 0x06, SECTION_NAMES[(bar / 16) % 6]);
        add_sysex(track, start, 0xF0, gs_parameter(0x400130, 40 + track.random.below(40)));
    }
    if (bar % 64 == 32) {
        // A bulk dump, the kind of long message a sound setup leaves behind.
        std::vector<uint8_t> dump = {0x43, 0x00, 0x09, 0x20, 0x00};
        // With the 5 bytes before and the F7 after, the payload has 206 bytes, so its length takes
        // two bytes, 81 4E. to_data keeps the random bytes below 0x80, so that none looks like the
        // closing F7.
        for (uint32_t i = 0; i < 200; ++i) {
            dump.push_back(to_data(track.random.next()));
        }
        dump.push_back(0xF7);
        add_sysex(track, start, 0xF0, dump);
    }
    if (bar % 32 == 8) {
        add_text(track, start + BEAT, 0x01, "bar " + std::to_string(bar));
    }
}

void piano_bar(Track& track, uint32_t start)
{
    add_channel(track, start + 10, 0xB0, 64, 127);
    // Steps on by one or two beats, drawn afresh each time, which gives two to four chords a bar.
    for (uint32_t beat = 0; beat < 4; beat += 1 + track.random.below(2)) {
        const uint32_t root = 48 + track.random.below(12);
        // Up to 899 ticks, so a chord on the last beat can end in the next bar. Its note ends then
        // wait in pending for a later write_until.
        const uint32_t duration = 300 + track.random.below(600);
        const uint32_t notes = 3 + track.random.below(2);
        const uint32_t time = wander(track, start + beat * BEAT);
        for (uint32_t i = 0; i < notes; ++i) {
            const uint32_t spread = track.random.percent(30) ? track.random.below(3) : 0;
            add_note(track, time + spread, duration, root + i * 4, 60 + track.random.below(40));
        }
    }
    add_channel(track, start + BAR - 10, 0xB0, 64, 0);
}

void drums_bar(Track& track, uint32_t bar, uint32_t start)
{
    // Sixteen steps of 120 ticks: key 36 on steps 0 and 8 and now and then elsewhere, key 38 on 4
    // and 12, and keys 42 and 44 in turn on the rest of the grid and along with them.
    for (uint32_t step = 0; step < 16; ++step) {
        const uint32_t time = start + step * (BEAT / 4);
        if (step % 8 == 0 || track.random.percent(10)) {
            add_note(track, time, 60, 36, 100 + track.random.below(27));
        }
        if (step % 8 == 4) {
            add_note(track, time, 60, 38, 90 + track.random.below(30));
        }
        add_note(track, time, 30, step % 2 == 0 ? 42 : 44, 50 + track.random.below(50));
    }
    if (bar % 8 == 0) {
        add_note(track, start, 400, 49, 110);
    }
}

// Climbs from the centre by up to 399 a step and stops at 0x3FFF, the largest 14-bit value. Each
// event carries the low 7 bits first, then the high 7. One more event after the steps returns to
// the centre, so that later notes are not left bent.
void bend_run(Track& track, uint32_t start, uint32_t steps, uint32_t spacing)
{
    uint32_t bend = 0x2000;
    for (uint32_t i = 0; i < steps; ++i) {
        bend = std::min<uint32_t>(0x3FFF, bend + track.random.below(400));
        add_channel(track, start + i * spacing, 0xE0, bend & 0x7F, bend >> 7);
    }
    add_channel(track, start + steps * spacing, 0xE0, 0, 0x40);
}

void bass_bar(Track& track, uint32_t bar, uint32_t start)
{
    for (uint32_t step = 0; step < 8; ++step) {
        if (track.random.percent(15)) {
            continue;
        }
        // Lasts at most 229 of the step's 240 ticks, so each note ends before the next one starts.
        add_note(track, start + step * (BEAT / 2), 180 + track.random.below(50),
                 28 + track.random.below(24), 80 + track.random.below(30));
    }
    if (bar % 4 == 3) {
        // Starts 96 ticks before the bar's end; after seven steps of 12 the return to centre comes
        // 12 ticks before it.
        bend_run(track, start + BAR - 8 * 12, 7, 12);
    }
}

void pad_bar(Track& track, uint32_t start)
{
    const uint32_t root = 55 + track.random.below(7);
    for (uint32_t i = 0; i < 4; ++i) {
        add_note(track, start, BAR - 20, root + i * 3, 70);
    }
    uint32_t expression = 60 + track.random.below(20);
    for (uint32_t time = 0; time < BAR; time += 80) {
        // Rises by up to 3 at each of 24 steps. From a start of at most 79 that could reach 151,
        // and without the cap to_data would wrap 128 round to 0.
        expression = std::min<uint32_t>(127, expression + track.random.below(4));
        add_channel(track, start + time, 0xB0, 11, expression);
    }
}

void lead_bar(Track& track, uint32_t start)
{
    uint32_t time = 0;
    while (time < BAR) {
        // A step of 240 ticks may begin at 1800 and run past the bar's end; the next bar still
        // starts at its own time.
        const uint32_t length = track.random.percent(60) ? BEAT / 2 : BEAT / 4;
        if (track.random.percent(85)) {
            // At least 10 ticks come off the length, so even a note that wander moves 6 ticks
            // later ends 4 ticks before the next step.
            add_note(track, wander(track, start + time), length - 10 - track.random.below(20),
                     60 + track.random.below(24), 70 + track.random.below(50));
        }
        time += length;
    }
    if (track.random.percent(30)) {
        bend_run(track, start + BEAT * 2, 16, 10);
    }
    if (track.random.percent(20)) {
        for (uint32_t i = 0; i < 12; ++i) {
            add_channel(track, start + BEAT + i * 20, 0xB0, 1, i * 8);
        }
    }
    if (track.random.percent(15)) {
        for (uint32_t i = 0; i < 8; ++i) {
            add_channel(track, start + i * 30, 0xD0, 40 + i * 8, 0);
        }
    }
}

void guitar_bar(Track& track, uint32_t bar, uint32_t start)
{
    for (uint32_t beat = 0; beat < 4; ++beat) {
        const uint32_t time = wander(track, start + beat * BEAT);
        const uint32_t strings = 5 + track.random.below(2);
        // The strings follow each other at 8 ticks, five keys apart, from key 40 up to 60 or 65.
        for (uint32_t i = 0; i < strings; ++i) {
            add_note(track, time + i * 8, 200 + track.random.below(200), 40 + i * 5,
                     60 + track.random.below(40));
        }
        if (track.random.percent(5)) {
            // Key pressure on the lowest string, which lasts at least 200 ticks and so still
            // sounds 100 ticks in.
            add_channel(track, time + 100, 0xA0, 40, 30);
        }
    }
    if (bar % 32 == 16) {
        // A message sent in two packets: F0 opens it, F7 carries the rest.
        add_sysex(track, start, 0xF0, {0x7E, 0x7F, 0x09});
        add_sysex(track, start + 20, 0xF7, {0x01, 0xF7});
    }
    // Bar 0 is left out because start_track has already sent the program. The number kept in the
    // track changes here, which is why TrackMark has to hold it.
    if (bar % 32 == 0 && bar != 0) {
        track.program = to_data(track.program + 1);
        add_channel(track, start, 0xC0, track.program, 0);
    }
}

void vocal_bar(Track& track, uint32_t start)
{
    for (uint32_t beat = 0; beat < 4; ++beat) {
        if (track.random.percent(25)) {
            continue;
        }
        // One drawn time serves both the syllable and its note; added first, the text stays ahead
        // of the note in the file.
        const uint32_t time = wander(track, start + beat * BEAT);
        add_text(track, time, 0x05, SYLLABLES[track.random.below(8)]);
        add_note(track, time, BEAT - 40, 62 + track.random.below(12), 80 + track.random.below(30));
    }
}

void generate_bar(Track& track, uint32_t bar)
{
    const uint32_t start = bar * BAR;
    switch (track.role) {
    case PIANO:
        piano_bar(track, start);
        break;
    case DRUMS:
        drums_bar(track, bar, start);
        break;
    case BASS:
        bass_bar(track, bar, start);
        break;
    case PAD:
        pad_bar(track, start);
        break;
    case LEAD:
        lead_bar(track, start);
        break;
    case GUITAR:
        guitar_bar(track, bar, start);
        break;
    case VOCAL:
    // make_tracks never gives this value to a track; it is named so that the switch covers the
    // whole enum.
    case ROLE_COUNT:
        vocal_bar(track, start);
        break;
    }
}

// Events must come in time order: the delta is an unsigned difference and would wrap for an event
// before written_time.
void write_event(Track& track, const Event& event)
{
    put_varlen(track.data, event.time - track.written_time);
    track.written_time = event.time;
    if (event.channel_size == 0) {
        track.data.insert(track.data.end(), event.counted.begin(), event.counted.end());
        // A meta or system exclusive event ends running status, so the next channel event must
        // write its status byte even if it repeats the last one.
        track.written_status = 0;
        return;
    }
    const uint8_t status = event.channel_bytes[0];
    const bool status_left_out = track.running_status && status == track.written_status;
    track.data.insert(track.data.end(), event.channel_bytes + (status_left_out ? 1 : 0),
                      event.channel_bytes + event.channel_size);
    track.written_status = status;
}

// Writes the pending events before limit in time order; equal times keep the
// order they were added in.
void write_until(Track& track, uint32_t limit)
{
    // Pending is out of order, since a note's end is added right after its start, before notes
    // that begin earlier than that end.
    std::stable_sort(track.pending.begin(), track.pending.end(),
                     [](const Event& a, const Event& b) { return a.time < b.time; });
    size_t taken = 0;
    // Events at limit or later stay, because the next bar may still add events that belong before
    // them.
    while (taken < track.pending.size() && track.pending[taken].time < limit) {
        write_event(track, track.pending[taken]);
        ++taken;
    }
    track.pending.erase(track.pending.begin(), track.pending.begin() + static_cast<long>(taken));
}

// Bytes the pending events will take at most once written.
uint32_t pending_bytes(const Track& track)
{
    uint32_t total = 0;
    for (const Event& event : track.pending) {
        total += MAX_DELTA_SIZE + (event.channel_size != 0
                                       ? event.channel_size
                                       : static_cast<uint32_t>(event.counted.size()));
    }
    return total;
}

// Everything of a track but its written bytes, which only grow.
struct TrackMark {
    // A full copy, because write_until both adds to the list's place in data and removes events
    // from it.
    std::vector<Event> pending;
    size_t data_size = 0;
    uint32_t written_time = 0;
    uint8_t written_status = 0;
    uint8_t program = 0;
    Random random{0};
};

TrackMark mark_track(const Track& track)
{
    return {track.pending,        track.data.size(), track.written_time,
            track.written_status, track.program,     track.random};
}

// Moves the pending events out of the mark, so a mark serves for one return. Cutting data back to
// its old length is enough, as bytes are only added at its end.
void return_to_mark(Track& track, TrackMark& mark)
{
    track.pending = std::move(mark.pending);
    track.data.resize(mark.data_size);
    track.written_time = mark.written_time;
    track.written_status = mark.written_status;
    track.program = mark.program;
    track.random = mark.random;
}

// The most the file would take if it ended now: what end_tracks has yet to write is counted at its
// upper bound.
uint32_t file_bytes(const std::vector<Track>& tracks)
{
    uint32_t total = FILE_HEADER_SIZE;
    for (const Track& track : tracks) {
        total += CHUNK_HEAD_SIZE + static_cast<uint32_t>(track.data.size()) + pending_bytes(track) +
                 END_OF_TRACK_SIZE;
    }
    return total;
}

std::vector<Track> make_tracks(int track_count, uint32_t seed)
{
    std::vector<Track> tracks(static_cast<size_t>(track_count));
    for (int i = 0; i < track_count; ++i) {
        Track& track = tracks[static_cast<size_t>(i)];
        track.role = static_cast<Role>(i % ROLE_COUNT);
        track.channel = track.role == DRUMS ? DRUM_CHANNEL : static_cast<uint8_t>(i % 16);
        // Tracks 1 and 2 of every four use running status, and these also end notes with Note On.
        // Tracks 0 and 15 do only the latter, tracks 3 and 4 neither, so a file of many tracks
        // mixes the forms.
        track.running_status = i % 4 == 1 || i % 4 == 2;
        track.zero_velocity_off = track.running_status || i % 5 == 0;
        track.humanized = track.role == PIANO || track.role == LEAD || track.role == GUITAR ||
                          track.role == VOCAL;
        track.program = ROLE_PROGRAMS[track.role];
        // With fewer than 1000003 tracks, no two pairs of seed and track index give the same
        // number, so neighbouring seeds do not share a track's stream.
        track.random = Random(static_cast<uint64_t>(seed) * 1000003u + static_cast<uint64_t>(i));
        if (i == 0) {
            // Called before start_track so that, all being at time 0, the tempo and the GS reset
            // come ahead of the track's own setup.
            start_conductor(track);
        }
        start_track(track, i);
    }
    return tracks;
}

// High byte first, as MIDI files store numbers: 480 in two bytes is 01 E0.
void put_be(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        out.push_back(to_byte(value >> shift));
    }
}

std::vector<uint8_t> assemble_file(const std::vector<Track>& tracks)
{
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd'};
    // The header's length, then format 1 (tracks that play together), the track count and the
    // ticks per quarter note.
    put_be(file, 6, 4);
    put_be(file, 1, 2);
    put_be(file, static_cast<uint32_t>(tracks.size()), 2);
    put_be(file, DIVISION, 2);
    for (const Track& track : tracks) {
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        // The length is taken from data as it stands, so end_tracks must have run before.
        put_be(file, static_cast<uint32_t>(track.data.size()), 4);
        file.insert(file.end(), track.data.begin(), track.data.end());
    }
    return file;
}

// Every track ends at the same time, just after the last note of any track.
void end_tracks(std::vector<Track>& tracks)
{
    uint32_t end_time = 0;
    for (Track& track : tracks) {
        write_until(track, UINT32_MAX);
        end_time = std::max(end_time, track.written_time);
    }
    // One tick past the last event of the piece. It is known only once all tracks are written out,
    // hence the two loops.
    end_time += 1;
    for (Track& track : tracks) {
        put_varlen(track.data, end_time - track.written_time);
        track.data.insert(track.data.end(), {0xFF, 0x2F, 0x00});
    }
}

} // namespace

std::vector<uint8_t> make_large_file(uint32_t target_size, int track_count, uint32_t seed)
{
    std::vector<Track> tracks = make_tracks(track_count, seed);
    std::vector<TrackMark> marks(tracks.size());
    for (uint32_t bar = 0;; ++bar) {
        for (size_t i = 0; i < tracks.size(); ++i) {
            // Taken before anything of this bar is added, the conductor's events included, so that
            // going back removes the bar whole.
            marks[i] = mark_track(tracks[i]);
            if (i == 0) {
                conductor_bar(tracks[i], bar, bar * BAR);
            }
            generate_bar(tracks[i], bar);
            write_until(tracks[i], (bar + 1) * BAR);
        }
        // Bar 0 is kept even when it is too large, so a file has at least one bar and can then
        // exceed target_size. Otherwise the last bar that fitted is the end, and the file stays
        // within the target.
        if (file_bytes(tracks) > target_size && bar != 0) {
            for (size_t i = 0; i < tracks.size(); ++i) {
                return_to_mark(tracks[i], marks[i]);
            }
            break;
        }
    }
    end_tracks(tracks);
    return assemble_file(tracks);
}

std::vector<uint8_t> make_small_file(uint32_t index)
{
    constexpr uint32_t SMALLEST = 5 * 1024;
    constexpr uint32_t LARGEST = 50 * 1024;
    Random random(0x5EED0000u + index);
    uint32_t size = SMALLEST + random.below(LARGEST - SMALLEST + 1);
    // Gives 2 to 16 tracks in about 70 of 100 files and 2 to 24 in the others.
    const int tracks = 2 + static_cast<int>(random.below(random.percent(70) ? 15 : 23));
    std::vector<uint8_t> file = make_large_file(size, tracks, index);
    // Whole bars of many tracks can fall well short of a small size.
    while (file.size() < SMALLEST) {
        // The same seed and track count produce the same bars again, so a higher target only adds
        // bars at the end, until the file reaches SMALLEST.
        size += 512;
        file = make_large_file(size, tracks, index);
    }
    return file;
}
