// SPDX-License-Identifier: MIT
// The merge in windows, forced on at a few events per window and at every
// thread count, against the merge on one thread: the same output bytes,
// result, reason, report and progress calls, into a whole image and through a
// sink, for the merge's rules, its failures, the seeds and their damaged
// copies.
#include "fuzz/seed_files.hpp"
#include "fuzz/windowed_check.hpp"
#include "support/smf_bytes.hpp"

#include <gtest/gtest.h>

namespace
{

// Items are joined with nothing between them, so a hex item carries its own trailing space to keep
// its bytes apart from the next. A count of 0 gives an empty string.
std::string repeated(const std::string& item, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += item;
    }
    return text;
}

// Every option set, every forced run, whole image and sink.
void expect_same_in_windows(const Bytes& input, const std::string& name)
{
    // The checks below are EXPECTs, so one differing combination is reported and the rest still
    // run. Each forced run is compared eight times: four option sets, each with two ways of
    // output.
    for (int options = 0; options < 4; ++options) {
        for (const WindowedRun& run : WINDOWED_RUNS) {
            // A window of 0 asks for the whole image; 64 sends the output through a sink in
            // windows of 64 bytes, which the longer cases fill many times over.
            for (const uint32_t sink_window : {0u, 64u}) {
                // The helper returns a description of the first mismatch or an empty string when
                // both merges agree, so a failure prints what differed along with the combination
                // that caused it.
                EXPECT_EQ(
                    windowed_difference(input.data(), input.size(), options, run, sink_window), "")
                    << name << ", options " << options << ", " << run.threads << " threads, "
                    << run.checkpoint_events << "/" << run.window_events << " events, sink "
                    << sink_window;
            }
        }
    }
}

// One input shared by the tests below: its output is compared under every forced run, and its flag
// is checked under the first of WINDOWED_RUNS.
struct WindowCase {
    std::string name;
    // Each string is the data of one track. The wider gaps only set events apart for the reader.
    // End of Track is spelled out where a case wants it, because several cases are about a track
    // that stops without one.
    std::vector<std::string> tracks;
    // False is checked as strictly as true: a case marked false fails if it is ever merged in more
    // than one window. A new case needs the value that WINDOWED_RUNS[0] gives.
    bool windowed; // merged in more than one window, not left to one thread
};

// The table is built on the first call and lives until the program ends, so callers may hold
// references into it. The order matters in one place: OneThreadUnlessAskedAndLarge takes case 0,
// which has to be one that merges in windows.
const std::vector<WindowCase>& window_cases()
{
    // 600 events of 4 bytes, one tick apart: 2400 bytes ending at tick 600. That is over 2 KiB of
    // output, enough to pass more than one progress step and to have output written before a later
    // failure.
    const std::string notes = repeated("01 90 3C 64 01 80 3C 40 ", 300);
    // The length 90 34 is 0x10 * 128 + 0x34 = 2100, which must match the repeat count or the
    // payload would be read as events. The whole event takes 2104 bytes, so it passes two steps of
    // 1 KiB by itself.
    const std::string sysex = "00 F0 90 34 " + repeated("55 ", 2100);
    // Several times sit right at a limit. 81 80 80 80 00 is 0x10000000, one more than the largest
    // delta-time, 0x0FFFFFFF; with another track's event at 0x0FFFFFF0 (FF FF FF 70) the merged
    // gap is only 16. Sixteen steps of 0x0FFFFFFF and one of 0x10 bring a track to 0x100000000,
    // beyond 32 bits, while 8F FF FF FF 7F reaches 0xFFFFFFFF in one step.
    static const std::vector<WindowCase> cases = {
        {"interleaving and equal times",
         {"00 FF 51 03 07 A1 20  60 FF 2F 00",
          "00 90 3C 64  30 80 3C 40  30 90 3E 64  00 80 3E 40  00 FF 2F 00",
          "30 91 40 64  30 81 40 40  10 FF 2F 00"},
         true},
        {"running status in the input",
         {"00 90 3C 64  30 3C 00  30 3E 64  30 3E 00  00 FF 2F 00",
          "00 C1 05  30 B1 07 64  00 0A 40  60 FF 2F 00"},
         true},
        {"End of Track between two events of one status",
         {"00 FF 03 01 41  00 90 3E 64  10 90 3E 00  10 90 40 64  00 FF 2F 00",
          "00 90 3C 64  10 FF 2F 00"},
         true},
        {"running status across meta and sysex",
         {"00 90 3C 64  10 FF 01 02 68 69  10 3C 00  10 F0 03 7E 7F F7  10 3E 64  00 FF 2F 00",
          "00 FF 2F 00"},
         true},
        {"Note Off under running status",
         {"00 90 3C 64  10 80 3C 40  00 3E 40  00 FF 2F 00", "00 FF 2F 00"},
         true},
        {"Note Off after Note On of the channel, many times",
         {repeated("01 90 3C 64 01 80 3C 40 01 3E 40 ", 20) + "00 FF 2F 00",
          repeated("01 91 3C 64 02 81 3C 40 ", 20) + "00 FF 2F 00"},
         true},
        {"everything at time 0",
         {"00 C0 01  00 C0 02  00 FF 2F 00", "00 C1 03  00 FF 2F 00",
          "00 C2 04  00 C2 05  00 FF 2F 00"},
         false},
        {"one status in every track at every time",
         {repeated("01 90 3C 64 ", 30) + "00 FF 2F 00",
          repeated("01 90 3C 64 ", 30) + "00 FF 2F 00",
          "01 90 3C 64 " + repeated("01 3C 64 00 90 3D 64 ", 15) + "00 FF 2F 00"},
         true},
        {"closing event at the latest End of Track", {"00 FF 2F 00", "83 60 FF 2F 00"}, true},
        {"bytes behind End of Track",
         {"00 90 3C 64  10 FF 2F 00  00 90 3D 64", "00 FF 2F 00  10 90 3D 64"},
         true},
        {"End of Track with a length reaching past the chunk",
         {"00 90 3C 64  10 FF 2F 05 01", "20 90 3D 64  00 FF 2F 00"},
         true},
        {"track ending between events, before the latest End of Track",
         {"00 90 3C 64  30 80 3C 40", "00 91 40 64  60 81 40 40  20 FF 2F 00"},
         true},
        {"track ending between events, after the latest End of Track",
         {"00 90 3C 64  30 80 3C 40  7F 80 3C 40", "00 91 40 64  10 FF 2F 00"},
         true},
        {"track ending inside an event",
         {"00 90 3C 64  30 80 3C", "00 91 40 64  60 81 40 40  20 FF 2F 00"},
         true},
        {"track ending inside a meta event",
         {"00 90 3C 64  30 FF 01 05 41 42", "00 91 40 64  60 81 40 40  20 FF 2F 00"},
         true},
        {"track ending inside a delta-time",
         {"00 90 3C 64  81", "00 91 40 64  60 81 40 40  20 FF 2F 00"},
         true},
        {"track ending behind a delta-time",
         {"00 90 3C 64  10", "00 91 40 64  60 81 40 40  20 FF 2F 00"},
         true},
        {"track ending after FF", {"00 90 3C 64  10 FF", "00 91 40 64  60 FF 2F 00"}, true},
        {"empty tracks", {"", "00 90 3C 64  10 80 3C 40  00 FF 2F 00", ""}, true},
        {"long forms shortened",
         {"80 00 FF 01 80 02 61 62  81 80 00 90 3C 64  00 FF 2F 00", "40 90 3D 64  00 FF 2F 00"},
         true},
        {"data byte with its top bit set under running status",
         {"00 90 3C 64  10 BC 64  10 3D 64  00 FF 2F 00", "10 90 3E 64  10 90 3F 64  00 FF 2F 00"},
         true},
        {"system statuses on the channel event path",
         {"00 F1 10  10 F2 01 02  10 F8  10 F3 05  10 F6  00 FF 2F 00",
          "00 F1 10  10 F1 10  10 FE  00 FF 2F 00"},
         true},
        {"progress lines", {notes + "00 FF 2F 00", "00 FF 2F 00"}, true},
        {"progress lines from two tracks",
         {notes + "00 FF 2F 00", "00 C0 05 " + notes + "05 FF 2F 00"},
         true},
        {"one event crossing two thresholds",
         {sysex + repeated("00 90 3C 64 00 80 3C 40 ", 3) + "01 90 3C 64 00 FF 2F 00",
          "00 FF 2F 00  01 FF 2F 00"},
         true},
        {"End of Track after an event crossing two thresholds",
         {sysex + "00 FF 2F 00", "00 FF 2F 00", "01 90 3C 64  00 FF 2F 00"},
         true},
        {"a track's own gap beyond the largest delta-time, the merge's within it",
         {"00 90 3C 64  81 80 80 80 00 80 3C 40  00 FF 2F 00",
          "FF FF FF 70 90 3D 64  20 80 3D 40  00 FF 2F 00"},
         false},
        // A track long enough for the first pass to read it in pieces, each
        // started at a guess of where an event starts.
        {"pieces in running status, nothing to tell where an event starts",
         {"00 90 3C 64 " + repeated("01 3C 64 ", 400) + "00 FF 2F 00", "10 C0 05  00 FF 2F 00"},
         true},
        {"pieces with statuses inside meta and sysex payloads",
         {repeated("00 FF 01 08 05 90 3C 64 05 E0 01 02  03 91 3C 64  81 00 3D 64 ", 60) +
              repeated("02 F0 05 10 91 3E 64 F7  01 3E 00 ", 40) + "00 FF 2F 00",
          "00 90 3C 64  60 80 3C 40  00 FF 2F 00"},
         true},
        {"pieces whose times pass the finished mark late in the track",
         {"00 90 3C 64 " + repeated("FF FF FF 7F 3C 64 00 3D 64 00 80 3D 40 ", 16) +
              "10 3C 40  00 FF 2F 00",
          "00 FF 2F 00"},
         false},
        // The merge fails in these, after part of the output.
        {"no status in a later track", {notes + "00 FF 2F 00", "10 FF 2F 00", "40 3C 64"}, false},
        {"delta-time too large after part of the output",
         {notes + "00 FF 2F 00", "7F 90 3C 64 81 80 80 80 00 90 3C 64"},
         false},
        {"closing delta-time too large",
         {"00 90 3C 64  00 FF 2F 00", "81 80 80 80 00 FF 2F 00"},
         false},
        {"track time reaching the finished mark",
         {notes + "00 FF 2F 00", "00 90 3C 64  8F FF FF FF 7F 80 3C 40"},
         false},
        {"output reaching its room",
         {notes + "00 F8" + repeated(" 00", 3000), "00 FF 2F 00"},
         false},
    };
    return cases;
}

TEST(WindowedMerge, TellsWhatTheMergeOnOneThreadTells)
{
    // Cases marked false belong here too: whichever way such an input ends up being merged,
    // forcing windows must not change what the caller is told.
    for (const WindowCase& c : window_cases()) {
        expect_same_in_windows(smf(1, tracks_from_hex(c.tracks)), c.name);
    }
}

// A case the windows merge is merged in windows, not left to the merge on one
// thread, which would pass the test above on its own.
TEST(WindowedMerge, TakesTheWindowsWhereTheyApply)
{
    for (const WindowCase& c : window_cases()) {
        const Bytes input = smf(1, tracks_from_hex(c.tracks));
        // Option set 1 and no sink; the window count comes from the report of this single
        // conversion.
        const Told told = convert_told(input.data(), input.size(), 1, &WINDOWED_RUNS[0], 0);
        EXPECT_EQ(told.merge_windows > 1, c.windowed)
            << c.name << ": " << told.merge_windows << " windows";
    }
}

// Unless forced, a small input and a single thread merge on one thread.
TEST(WindowedMerge, OneThreadUnlessAskedAndLarge)
{
    // Both conversions take the same bytes and options and differ only in the run passed, so the
    // forced one proves that the input can be merged in windows and that the 0 below comes from
    // not asking.
    const Bytes input = smf(1, tracks_from_hex(window_cases()[0].tracks));
    const WindowedRun forced = WINDOWED_RUNS[0];
    const Told windowed = convert_told(input.data(), input.size(), 0, &forced, 0);
    EXPECT_GT(windowed.merge_windows, 1u);
    const Told plain = convert_told(input.data(), input.size(), 0, nullptr, 0);
    EXPECT_EQ(plain.merge_windows, 0u);
}

TEST(WindowedMerge, SeedsAndTheirTruncations)
{
    for (const SeedFile& seed : seed_files()) {
        expect_same_in_windows(seed.bytes, seed.name);
        // Cuts run from 1 byte to one short of the whole seed, which was compared just above. They
        // end inside headers, lengths and events alike.
        for (size_t size = 1; size < seed.bytes.size(); ++size) {
            const Bytes cut(seed.bytes.begin(), seed.bytes.begin() + static_cast<long>(size));
            // Trying every option set at every length would multiply the work by four, so the
            // length picks one: a cut to 6 bytes runs under set 2, a cut to 7 under set 3.
            const int options = static_cast<int>(size % 4);
            for (const WindowedRun& run : WINDOWED_RUNS) {
                EXPECT_EQ(windowed_difference(cut.data(), cut.size(), options, run), "")
                    << seed.name << " cut to " << size << ", " << run.threads << " threads";
            }
        }
    }
}

TEST(WindowedMerge, SeedsWithABitFlipped)
{
    // Counts flips across all seeds and is not reset between them, so the choice of run carries on
    // from one file to the next.
    size_t index = 0;
    for (const SeedFile& seed : seed_files()) {
        for (size_t pos = 0; pos < seed.bytes.size(); ++pos) {
            for (int bit = 0; bit < 8; ++bit) {
                // A fresh copy for each flip keeps the damage to a single bit of the seed.
                Bytes flipped = seed.bytes;
                flipped[pos] = static_cast<uint8_t>(flipped[pos] ^ (1u << bit));
                // Each flip is compared under one run only, taken in turn, and under the option
                // set bit % 4, so bits 1 and 5 of a byte share set 1. This keeps eight
                // conversions' worth of flips per byte affordable.
                const WindowedRun& run = WINDOWED_RUNS[index++ % WINDOWED_RUNS.size()];
                EXPECT_EQ(windowed_difference(flipped.data(), flipped.size(), bit % 4, run), "")
                    << seed.name << " bit " << bit << " of byte " << pos << " flipped, "
                    << run.threads << " threads";
            }
        }
    }
}

} // namespace
