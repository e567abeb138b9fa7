// SPDX-License-Identifier: MIT
#include "fuzz/seed_files.hpp"

#include <stdexcept>

namespace
{

// Builds small MIDI files in memory as named seeds. Track data is mostly written as hex text,
// which tracks_file turns into bytes and wraps into a file; the helpers after it make files that
// need loops or a header spelled out by hand. seed_files gathers them in one list, and seed_file
// looks one up there by name. Nothing is cached, so a call to either builds the whole list anew.
const char* const END = "00 FF 2F 00"; // End of Track at delta-time 0

// No End of Track is added here: a track's text must carry its own, and seeds such as
// merge-no-end-of-track-first.mid depend on being able to leave it out.
Bytes tracks_file(uint16_t format, const std::vector<std::string>& tracks, uint16_t division = 480)
{
    std::vector<Bytes> chunks;
    chunks.reserve(tracks.size());
    for (const std::string& track : tracks) {
        chunks.push_back(hex(track));
    }
    return smf(format, chunks, division);
}

// Header chunk of length 10: the four bytes behind the words are passed over.
Bytes long_header_file()
{
    // The length 0A counts the 6 bytes of the three words plus the 4 extra ones, so the first MTrk
    // starts at byte 18, not 14. The first track's events fall at times 0 and 16, the second's at
    // 8 and 24, so a merge must alternate between them.
    return concat({hex("4D 54 68 64 00 00 00 0A  00 01 00 02 01 E0  DE AD BE EF"),
                   chunk("MTrk", hex("00 90 3C 64  10 80 3C 40  00 FF 2F 00")),
                   chunk("MTrk", hex("08 91 40 64  10 81 40 40  00 FF 2F 00"))});
}

// Sixteen tracks, one per channel, their notes at staggered times.
Bytes sixteen_tracks_file()
{
    std::vector<Bytes> tracks;
    for (int channel = 0; channel < 16; ++channel) {
        const auto on = static_cast<uint8_t>(0x90 | channel);
        const auto off = static_cast<uint8_t>(0x80 | channel);
        // Start times run from 0 to 4, so channels 0, 5, 10 and 15 share time 0 and a merge meets
        // equal as well as different times. Channel 7 starts at 2 and, 16 ticks later, ends at 18.
        const auto delta = static_cast<uint8_t>(channel % 5);
        tracks.push_back({delta, on, 0x3C, 0x64, 0x10, off, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00});
    }
    return smf(1, tracks);
}

// 600 note events of 4 bytes: the merge prints two progress lines.
Bytes progress_lines_file()
{
    std::string notes;
    for (int i = 0; i < 600; ++i) {
        // Even steps turn the note on and odd ones off, each a tick later, so 300 notes end at
        // time 600. The blank closing each piece keeps END apart.
        notes += i % 2 == 0 ? "01 90 3C 64 " : "01 80 3C 40 ";
    }
    return tracks_file(1, {notes + END, END});
}

// A system exclusive event of 2100 data bytes, its length in two bytes.
Bytes long_sysex_file()
{
    // 90 34 is the length: (0x10 << 7) | 0x34 = 2048 + 52 = 2100. It must change along with the
    // loop's count, or the events behind the data would be read from the wrong byte.
    std::string sysex = "00 F0 90 34";
    for (int i = 0; i < 2100; ++i) {
        sysex += " 55";
    }
    return tracks_file(1, {sysex + " 00 90 3C 64  00 80 3C 40  00 FF 2F 00", END});
}

} // namespace

std::vector<SeedFile> seed_files()
{
    // Names are file names for fuzz_make_corpus and keys for seed_file, so they must differ: of
    // two alike, the later would overwrite the earlier on disk, while the lookup would find only
    // the earlier. Some seeds sit at the limits in expected_path: formats FFFF and 8000 are
    // negative as signed words, and 63 tracks is the most it accepts.
    return {
        // Copy path.
        {"copy-format0.mid",
         tracks_file(0, {"00 FF 58 04 04 02 18 08  00 C0 05  00 90 3C 64  60 80 3C 40  " +
                         std::string(END)})},
        {"copy-format0-trailing-bytes.mid", concat({tracks_file(0, {END}), hex("DE AD BE EF")})},
        {"copy-format0-no-tracks.mid", header_chunk(0, 0)},
        {"copy-format1-one-track.mid",
         tracks_file(1, {"00 C0 05  00 90 3C 64  10 3C 00  00 FF 2F 00"})},
        {"copy-format-ffff-one-track.mid", tracks_file(0xFFFF, {END})},

        // Merge path: time order, running status, Note Off, counted events.
        {"merge-two-end-of-track.mid", tracks_file(1, {END, END})},
        {"merge-interleaved.mid",
         tracks_file(1, {"00 FF 51 03 07 A1 20  60 FF 2F 00",
                         "00 90 3C 64  30 80 3C 40  30 90 3E 64  00 80 3E 40  00 FF 2F 00",
                         "30 91 40 64  30 81 40 40  10 FF 2F 00"})},
        {"merge-input-running-status.mid",
         tracks_file(1, {"00 90 3C 64  30 3C 00  30 3E 64  30 3E 00  00 FF 2F 00",
                         "00 C1 05  30 B1 07 64  00 0A 40  60 FF 2F 00"})},
        {"merge-end-of-track-ends-running-status.mid",
         tracks_file(1, {"00 FF 03 01 41  00 90 3E 64  10 90 3E 00  10 90 40 64  00 FF 2F 00",
                         "00 90 3C 64  10 FF 2F 00"})},
        {"merge-running-status-across-meta-and-sysex.mid",
         tracks_file(1, {"00 90 3C 64  10 FF 01 02 68 69  10 3C 00  10 F0 03 7E 7F F7  10 3E 64"
                         "00 F7 02 43 12  00 3E 00  00 FF 2F 00",
                         END})},
        {"merge-repeated-status.mid",
         tracks_file(1, {"00 90 3C 64  10 90 3E 64  10 80 3C 40  00 80 3E 40  10 FF 2F 00",
                         "20 FF 2F 00"})},
        {"merge-note-off-running-status.mid",
         tracks_file(1, {"00 90 3C 64  10 80 3C 40  00 3E 40  00 FF 2F 00", END})},
        {"merge-all-at-time-0.mid",
         tracks_file(1, {"00 C0 01  00 C0 02  00 FF 2F 00", "00 C1 03  00 FF 2F 00",
                         "00 C2 04  00 C2 05  00 FF 2F 00"})},
        {"merge-channel-messages.mid",
         tracks_file(1, {"00 A0 3C 40  00 3D 41  00 B0 07 64  00 0A 40  00 C0 05  00 06"
                         "00 D0 40  00 41  00 E0 00 40  00 7F 7F  00 FF 2F 00",
                         "10 FF 2F 00"})},
        {"merge-system-statuses.mid",
         tracks_file(1, {"00 F8  00 F8  00 F1 01  00 F1 02  00 02  00 F6  00 F2 01 02  00 F3 05"
                         "00 FE  00 FF 2F 00",
                         END})},
        // Longer forms than needed (a five-byte delta-time among them) and the
        // largest delta-time a file may hold.
        {"merge-long-forms.mid",
         tracks_file(1, {"80 80 10 90 3C 64  00 FF 01 80 02 61 62  00 F0 80 80 03 7E 7F F7"
                         "80 80 80 80 00 80 3C 40  FF FF FF 7F FF 2F 00",
                         END})},

        // Merge path: how tracks end, and the frame.
        {"merge-no-end-of-track-first.mid",
         tracks_file(1, {"00 90 3C 64  30 80 3C 40", "00 91 40 64  60 81 40 40  20 FF 2F 00"})},
        {"merge-no-end-of-track-last.mid",
         tracks_file(1, {"00 90 3C 64  60 80 3C 40", "10 FF 2F 00"})},
        {"merge-empty-track.mid", tracks_file(1, {"", "00 90 3C 64  10 FF 2F 00"})},
        {"merge-bytes-after-end-of-track.mid",
         concat({tracks_file(1, {"00 90 3C 64  10 FF 2F 00  00 90 3D 64", END}),
                 hex("4D 54 72 6B FF FF FF FF 12")})},
        {"merge-header-length-10.mid", long_header_file()},
        {"merge-format-8000.mid", tracks_file(0x8000, {"00 90 3C 64  10 80 3C 40  00 FF 2F 00",
                                                       "05 C1 07  00 FF 2F 00", END})},
        {"merge-smpte-division.mid",
         tracks_file(1, {"00 90 3C 64  10 80 3C 40  00 FF 2F 00", END}, 0xE728)},
        {"merge-16-tracks.mid", sixteen_tracks_file()},
        {"merge-63-tracks.mid",
         tracks_file(1, std::vector<std::string>(63, "01 90 3C 64  01 80 3C 40  00 FF 2F 00"))},
        {"merge-progress-lines.mid", progress_lines_file()},
        {"merge-long-sysex.mid", long_sysex_file()},
    };
}

Bytes seed_file(const std::string& name)
{
    for (const SeedFile& seed : seed_files()) {
        if (seed.name == name) {
            return seed.bytes;
        }
    }
    // An unknown name throws instead of giving empty bytes, so a misspelt one can't pass for an
    // empty input.
    throw std::invalid_argument("no seed file " + name);
}
