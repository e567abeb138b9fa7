// SPDX-License-Identifier: MIT
// The merge: time order, running status, Note Off rewriting, End of Track,
// progress lines and the failures of damaged track data.
#include "support/run_case.hpp"
#include "support/tool_runner.hpp"

#include <gtest/gtest.h>
#include <sched.h>

namespace
{

// Track data goes in as hex strings and the merged data is expected back as hex. to_run_case puts
// the tracks into a format 1 file, frames the expected data as format 0 and works out the closing
// console line from its size; check_run_case then runs the tool. The tests on progress lines
// replace that console text, and the failure cases are built directly because they expect no
// output file. The last test uses a large generated input and compares two runs of the tool with
// each other instead of with fixed bytes.
struct MergeCase {
    std::string name;
    std::string option; // "" for the defaults, else the option argument
    std::vector<std::string> tracks;
    std::string output; // merged track data from byte 22 on
};

RunCase to_run_case(const MergeCase& c)
{
    const std::vector<Bytes> tracks = tracks_from_hex(c.tracks);
    RunCase run;
    run.name = c.name + (c.option.empty() ? "" : " " + c.option);
    if (!c.option.empty()) {
        // The option stands in front of the two file names. Without one the argument is left out
        // altogether, not passed as an empty string.
        run.args.push_back(c.option);
    }
    run.args.insert(run.args.end(), {"in.mid", "out.mid"});
    run.input = smf(1, tracks);
    run.output = format0_file(hex(c.output));
    // The closing line counts the whole file, so the 22 bytes of header and chunk head are
    // included: 26 for a lone End of Track.
    run.console = done_line(static_cast<long>(run.output->size()));
    return run;
}

// At tick 30 (hex) the second and third tracks both have an event, and at 60 again. The lower
// track goes first and the other gets delta-time 00. The last End of Track lies at 70, so the
// closing event comes 10 after the events at 60.
const std::vector<std::string> INTERLEAVED = {
    "00 FF 51 03 07 A1 20  60 FF 2F 00",
    "00 90 3C 64  30 80 3C 40  30 90 3E 64  00 80 3E 40  00 FF 2F 00",
    "30 91 40 64  30 81 40 40  10 FF 2F 00",
};
// Each track has its own running status while the output has another. 3C 00 relies on the 90 of
// its track, but in the output it follows C1 05, so the 90 must be written again.
const std::vector<std::string> INPUT_RUNNING_STATUS = {
    "00 90 3C 64  30 3C 00  30 3E 64  30 3E 00  00 FF 2F 00",
    "00 C1 05  30 B1 07 64  00 0A 40  60 FF 2F 00",
};
// The second Note Off has no status byte of its own, so the rewriting must work from the
// remembered 80 and still set the velocity 40 to 00. The other track ends at time 0, which ends
// running status in the output: with -ro the 90 at tick 10 is written although a 90 came before
// it.
const std::vector<std::string> NOTE_OFF_RUNNING = {
    "00 90 3C 64  10 80 3C 40  00 3E 40  00 FF 2F 00",
    "00 FF 2F 00",
};

TEST(Merge, EventsInTimeOrderWithTheOptions)
{
    // -r leaves out a status that repeats the one before it, -o turns Note Off into Note On with
    // velocity 0, and -ro does both. In the case where End of Track ends running status, the
    // second track ends at tick 10, after 3E 00 has gone out without its status; the next note at
    // tick 20 therefore writes its 90 again.
    const std::vector<MergeCase> cases = {
        {"interleaving and equal times", "", INTERLEAVED,
         "00 FF 51 03 07 A1 20  00 90 3C 64  30 80 3C 40  00 91 40 64  30 90 3E 64  00 80 3E 40"
         "00 81 40 40  10 FF 2F 00"},
        {"interleaving", "-o", INTERLEAVED,
         "00 FF 51 03 07 A1 20  00 90 3C 64  30 90 3C 00  00 91 40 64  30 90 3E 64  00 90 3E 00"
         "00 91 40 00  10 FF 2F 00"},
        {"interleaving", "-ro", INTERLEAVED,
         "00 FF 51 03 07 A1 20  00 90 3C 64  30 3C 00  00 91 40 64  30 90 3E 64  00 3E 00"
         "00 91 40 00  10 FF 2F 00"},
        {"running status in the input", "", INPUT_RUNNING_STATUS,
         "00 90 3C 64  00 C1 05  30 90 3C 00  00 B1 07 64  00 B1 0A 40  30 90 3E 64  30 90 3E 00"
         "00 FF 2F 00"},
        {"running status in the input", "-r", INPUT_RUNNING_STATUS,
         "00 90 3C 64  00 C1 05  30 90 3C 00  00 B1 07 64  00 0A 40  30 90 3E 64  30 3E 00"
         "00 FF 2F 00"},
        {"End of Track ends running status in the output",
         "-r",
         {"00 FF 03 01 41  00 90 3E 64  10 90 3E 00  10 90 40 64  00 FF 2F 00",
          "00 90 3C 64  10 FF 2F 00"},
         "00 FF 03 01 41  00 90 3E 64  00 3C 64  10 3E 00  10 90 40 64  00 FF 2F 00"},
        {"input running status carries across meta and sysex",
         "-r",
         {"00 90 3C 64  10 FF 01 02 68 69  10 3C 00  10 F0 03 7E 7F F7  10 3E 64  00 FF 2F 00",
          "00 FF 2F 00"},
         "00 90 3C 64  10 FF 01 02 68 69  10 90 3C 00  10 F0 03 7E 7F F7  10 90 3E 64  00 FF 2F "
         "00"},
        {"Note Off under running status", "-o", NOTE_OFF_RUNNING,
         "00 90 3C 64  10 90 3C 00  00 90 3E 00  00 FF 2F 00"},
        {"Note Off under running status", "-ro", NOTE_OFF_RUNNING,
         "00 90 3C 64  10 90 3C 00  00 3E 00  00 FF 2F 00"},
        {"everything at time 0 grouped by track",
         "",
         {"00 C0 01  00 C0 02  00 FF 2F 00", "00 C1 03  00 FF 2F 00",
          "00 C2 04  00 C2 05  00 FF 2F 00"},
         "00 C0 01  00 C0 02  00 C1 03  00 C2 04  00 C2 05  00 FF 2F 00"},
        {"sysex of the second form",
         "-r",
         {"00 90 3C 64  00 F7 02 43 12  00 3C 00  00 FF 2F 00", "00 FF 2F 00"},
         "00 90 3C 64  00 F7 02 43 12  00 90 3C 00  00 FF 2F 00"},
        // Copied as it stands, a first data byte with its top bit set would
        // read as a status: the status before it stays. The second does not.
        {"status kept before a data byte with its top bit set",
         "-r",
         {"00 90 3C 64  00 90 95 64  00 90 3D E4  00 FF 2F 00", "00 FF 2F 00"},
         "00 90 3C 64  00 90 95 64  00 3D E4  00 FF 2F 00"},
        // Far from a track's end and within its last eight bytes, an event
        // and the delta-time behind it (one byte, two with a leading zero
        // group, two, three) come out alike; the other track's End of Track at
        // time 0 ends running status in the output.
        {"delta-times of every width, far from the track's end",
         "-r",
         {"00 90 3C 64  81 00 3C 00  80 05 C0 07  83 80 00 B0 07 90  00 FF 2F 00"
          "  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
          "00 FF 2F 00"},
         "00 90 3C 64  81 00 90 3C 00  05 C0 07  83 80 00 B0 07 90  00 FF 2F 00"},
        {"delta-times of every width, close to the track's end",
         "-r",
         {"00 90 3C 64  81 00 3C 00  80 05 C0 07  83 80 00 B0 07 90  00 FF 2F 00", "00 FF 2F 00"},
         "00 90 3C 64  81 00 90 3C 00  05 C0 07  83 80 00 B0 07 90  00 FF 2F 00"},
        {"system statuses are always written",
         "-r",
         {"00 F8  00 F8  00 F1 01  00 F1 02  00 02  00 F6  00 F6  00 FF 2F 00", "00 FF 2F 00"},
         "00 F8  00 F8  00 F1 01  00 F1 02  00 F1 02  00 F6  00 F6  00 FF 2F 00"},
    };
    for (const MergeCase& c : cases) {
        check_run_case(to_run_case(c));
    }
}

// Each of 63 tracks: a note at tick 1, its end at tick 2.
std::string sixty_three_tracks_merged()
{
    // The first track's note carries the step in time; the 62 others follow at delta-time 00,
    // which is why the loops start at 1.
    std::string merged = "01 90 3C 64";
    for (int i = 1; i < 63; ++i) {
        merged += " 00 90 3C 64";
    }
    merged += " 01 80 3C 40";
    for (int i = 1; i < 63; ++i) {
        merged += " 00 80 3C 40";
    }
    return merged + " 00 FF 2F 00";
}

TEST(Merge, EndOfTrackAndTrackEnds)
{
    // The End of Track events of the input are not copied one by one: a single one closes the
    // output at the latest time, here 83 60, or 3 * 128 + 96 = 480. A track whose data breaks off
    // inside an event just ends there. Its unfinished event is dropped, the conversion still
    // succeeds, and the other track's End of Track places the closing event.
    const std::vector<MergeCase> cases = {
        {"closing event at the latest End of Track",
         "",
         {"00 FF 2F 00", "83 60 FF 2F 00"},
         "83 60 FF 2F 00"},
        {"two tracks of End of Track only", "", {"00 FF 2F 00", "00 FF 2F 00"}, "00 FF 2F 00"},
        {"bytes behind End of Track are ignored",
         "",
         {"00 90 3C 64  10 FF 2F 00  00 90 3D 64", "00 FF 2F 00"},
         "00 90 3C 64  10 FF 2F 00"},
        {"End of Track without its length byte",
         "",
         {"00 90 3C 64  10 FF 2F", "00 FF 2F 00"},
         "00 90 3C 64  10 FF 2F 00"},
        {"track without End of Track that ends first",
         "",
         {"00 90 3C 64  30 80 3C 40", "00 91 40 64  60 81 40 40  20 FF 2F 00"},
         "00 90 3C 64  00 91 40 64  30 80 3C 40  30 81 40 40  20 FF 2F 00"},
        {"track without End of Track that ends last",
         "",
         {"00 90 3C 64  60 80 3C 40", "10 FF 2F 00"},
         "00 90 3C 64  60 80 3C 40  00 FF 2F 00"},
        {"length in a longer form is shortened",
         "",
         {"00 FF 01 80 02 61 62  00 FF 2F 00", "00 FF 2F 00"},
         "00 FF 01 02 61 62  00 FF 2F 00"},
        {"delta-time in a longer form is shortened",
         "",
         {"80 80 10 90 3C 64  00 FF 2F 00", "00 FF 2F 00"},
         "10 90 3C 64  00 FF 2F 00"},
        {"track chunk of length 0",
         "",
         {"", "00 90 3C 64  10 FF 2F 00"},
         "00 90 3C 64  10 FF 2F 00"},
        {"data ends inside a delta-time",
         "",
         {"00 90 3C 64  81", "20 FF 2F 00"},
         "00 90 3C 64  20 FF 2F 00"},
        {"data ends after a delta-time",
         "",
         {"00 90 3C 64  10", "20 FF 2F 00"},
         "00 90 3C 64  20 FF 2F 00"},
        {"data ends inside a channel event",
         "",
         {"00 90 3C 64  10 90 3C", "20 FF 2F 00"},
         "00 90 3C 64  20 FF 2F 00"},
        {"data ends inside a meta type",
         "",
         {"00 90 3C 64  10 FF", "20 FF 2F 00"},
         "00 90 3C 64  20 FF 2F 00"},
        {"meta length reaches past the track",
         "",
         {"00 90 3C 64  10 FF 01 05 41 42", "20 FF 2F 00"},
         "00 90 3C 64  20 FF 2F 00"},
        {"sysex length cut short",
         "",
         {"00 90 3C 64  10 F0 81", "20 FF 2F 00"},
         "00 90 3C 64  20 FF 2F 00"},
        {"63 tracks in time order", "",
         std::vector<std::string>(63, "01 90 3C 64  01 80 3C 40  00 FF 2F 00"),
         sixty_three_tracks_merged()},
    };
    for (const MergeCase& c : cases) {
        check_run_case(to_run_case(c));
    }
}

TEST(Merge, ProgressLines)
{
    std::string notes;
    // 600 events of four bytes are 2400 bytes; with 22 in front and the four of End of Track the
    // file has 2426.
    for (int i = 0; i < 600; ++i) {
        notes += i % 2 == 0 ? "01 90 3C 64 " : "01 80 3C 40 ";
    }
    RunCase many = to_run_case(
        {"600 note events", "", {notes + "00 FF 2F 00", "00 FF 2F 00"}, notes + "00 FF 2F 00"});
    // The first threshold is 22 + 1024 = 1046 and the next 2070. Four-byte events meet both
    // exactly, after 256 and 512 events. The third, 3094, lies past the end of this file.
    many.console = progress_line(1046) + progress_line(2070) + done_line(2426);
    check_run_case(many);

    // 2100 data bytes push the count past two thresholds at once; each later
    // pass prints once and moves the threshold by one step.
    std::string sysex_track = "00 F0 90 34";
    // The length 90 34 is 16 * 128 + 52 = 2100, which must match the number of bytes added here.
    for (int i = 0; i < 2100; ++i) {
        sysex_track += " 55";
    }
    const std::string six_notes =
        " 00 90 3C 64 00 80 3C 40 00 90 3E 64 00 80 3E 40 00 90 40 64 00 80 40 40";
    RunCase crossing = to_run_case({"one event crossing two thresholds",
                                    "",
                                    {sysex_track + six_notes + " 00 FF 2F 00", "00 FF 2F 00"},
                                    sysex_track + six_notes + " 00 FF 2F 00"});
    // The sysex event takes 4 + 2100 bytes and ends at 2126, past 1046 and 2070. One line is
    // printed and the threshold moves to 2070, so the next note, ending at 2130, prints again and
    // moves it to 3094. The other five notes print nothing, and the file closes at 2154.
    crossing.console = progress_line(2126) + progress_line(2130) + done_line(2154);
    check_run_case(crossing);

    // Under 1046 bytes there is only the closing line.
    check_run_case(
        to_run_case({"short output", "", {"00 FF 2F 00", "00 FF 2F 00"}, "00 FF 2F 00"}));
}

TEST(Merge, DamagedTrackDataFailsTheConversion)
{
    // A damaged track still gets a closing line with a byte count, then the failure text. The
    // output file must not be there afterwards.
    struct FailCase {
        std::string name;
        std::vector<std::string> tracks;
        long reported; // byte count of the closing line
    };
    // Makes 202 bytes of track data. With the header, two chunk heads and the other track's four
    // bytes the input has 236 bytes, and 236 + 118 = 354, one and a half times the input, is the
    // count reported when the image is full.
    std::string null_run = "00 F8";
    for (int i = 0; i < 200; ++i) {
        null_run += " 00";
    }
    // 81 80 80 80 00 is 0x10000000, one more than four bytes can express, so it fails both before
    // a note and before End of Track. 8F FF FF FF 7F is 0xFFFFFFFF, the largest 32-bit time, which
    // a track cannot use because it marks a finished one.
    const std::vector<FailCase> cases = {
        {"running status before any status byte", {"00 3C 64  00 FF 2F 00", "00 FF 2F 00"}, 26},
        {"delta-time beyond the largest written form",
         {"81 80 80 80 00 90 3C 64", "00 FF 2F 00"},
         26},
        {"closing delta-time beyond the largest written form",
         {"81 80 80 80 00 FF 2F 00", "00 FF 2F 00"},
         22},
        {"track time reaching the finished mark",
         {"00 90 3C 64  8F FF FF FF 7F 80 3C 40", "00 FF 2F 00"},
         30},
        // Each 00 is taken once as a running-status event and once as a
        // delta-time, two output bytes per input byte, until the room is gone.
        {"output image full", {null_run, "00 FF 2F 00"}, 354},
    };
    // Each case expects exit status 1 and no output.
    for (const FailCase& c : cases) {
        check_run_case({c.name,
                        {"in.mid", "out.mid"},
                        smf(1, tracks_from_hex(c.tracks)),
                        done_line(c.reported) + FAILURE,
                        1,
                        std::nullopt});
    }
}

} // namespace

namespace
{

// Tracks of a few hundred KiB each: notes under running status, Note Offs, a
// text event now and then; above the size a merge takes the windows at.
Bytes large_input()
{
    std::vector<Bytes> tracks;
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same input on each
    // run.
    uint32_t seed = 28;
    for (uint8_t track = 0; track < 5; ++track) {
        // The first event writes its status in full, so later events that leave it out have one to
        // rely on. The track number serves as the channel.
        Bytes data = {0x00, static_cast<uint8_t>(0x90 | track), 0x3C, 0x64};
        while (data.size() < size_t{700} * 1024) {
            seed = seed * 1103515245u + 12345u;
            // Of 100 values, 0 and 1 give a text event, 2 to 49 a channel event with its status
            // byte, and 50 to 99 one under running status.
            const unsigned draw = (seed >> 8) % 100;
            // The delta-time, 0 to 3, goes in before the kind is decided, since each kind needs
            // one. Such small steps make ties between the five tracks frequent.
            data.push_back(static_cast<uint8_t>((seed >> 4) % 4));
            if (draw < 2) {
                const Bytes text = hex("FF 01 02 68 69");
                data.insert(data.end(), text.begin(), text.end());
                continue;
            }
            if (draw < 50) {
                data.push_back(static_cast<uint8_t>((draw % 2 == 0 ? 0x90 : 0x80) | track));
            }
            // Both data bytes stay below 128; a set top bit would be read as a status when the
            // status byte is left out.
            data.push_back(static_cast<uint8_t>(seed % 128));
            data.push_back(static_cast<uint8_t>((seed >> 16) % 128));
        }
        const Bytes end = hex("00 FF 2F 00");
        data.insert(data.end(), end.begin(), end.end());
        tracks.push_back(data);
    }
    return smf(1, tracks);
}

// On the cores it may use the tool prints and writes what it does on one
// (taskset), progress lines included.
TEST(Merge, LargeFileOnEveryCoreAsOnOne)
{
    // An empty path means there is no way to pin the second run, so the test is skipped, not
    // failed.
    if (std::string(TRACMELD_TASKSET).empty()) {
        GTEST_SKIP() << "taskset (util-linux) is not installed";
    }
    cpu_set_t cores;
    CPU_ZERO(&cores);
    ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
    size_t first_core = 0;
    // Looks for the lowest core this process may use. Core 0 may be closed to it, and pinning to
    // such a core would fail. The bound is tested before the set is read.
    while (first_core < CPU_SETSIZE && CPU_ISSET(first_core, &cores) == 0) {
        ++first_core;
    }
    const Bytes input = large_input();
    // Five tracks of at least 700 KiB are well above 2 MiB. The check keeps a later change to the
    // generator from shrinking the input unnoticed.
    ASSERT_GT(input.size(), size_t{2} << 20);
    for (const std::string& option : {std::string(), std::string("-ro")}) {
        SCOPED_TRACE(option.empty() ? "no options" : option);
        std::vector<std::string> args;
        if (!option.empty()) {
            args.push_back(option);
        }
        args.insert(args.end(), {"in.mid", "out.mid"});
        // Each run has a folder of its own, so the second cannot find or overwrite the output of
        // the first.
        const TempDir every_core;
        write_file(every_core.file("in.mid"), input);
        const ToolRun all = run_tool(args, every_core.path());
        const TempDir one_core;
        write_file(one_core.file("in.mid"), input);
        RunOptions pinned;
        // The wrapper is put in front of the tool's command, so the tool starts already limited to
        // the one core.
        pinned.wrapper = {TRACMELD_TASKSET, "-c", std::to_string(first_core)};
        const ToolRun one = run_tool(args, one_core.path(), pinned);
        EXPECT_EQ(all.status, 0);
        EXPECT_EQ(one.status, 0);
        // Two consoles without progress lines could also be equal; the minimum size makes sure
        // there is something to compare.
        EXPECT_GT(all.console.size(), 1000u); // the progress lines
        // Compared inside EXPECT_TRUE, so a difference does not print both long texts, nor the
        // megabytes of output below.
        EXPECT_TRUE(all.console == one.console);
        EXPECT_TRUE(read_file(every_core.file("out.mid")) == read_file(one_core.file("out.mid")));
    }
}

} // namespace
