// SPDX-License-Identifier: MIT
// The web page's entry, run natively: one process converts file after file, as the page's
// worker does, and each must come out as from a fresh run of the tool.
#include "app/web_entry.hpp"
#include "support/smf_bytes.hpp"
#include "support/tool_runner.hpp"

#include <gtest/gtest.h>
#include <string>

namespace
{

// What one conversion left behind, copied out so that it can be compared after later conversions
// have run in the same process.
struct EntryRun {
    int32_t result = 0;
    std::string console;
    Bytes output;
};

EntryRun convert_in_entry(const Bytes& file, bool running_status, bool note_off_as_on)
{
    testing::internal::CaptureStdout();
    EntryRun run;
    run.result = web_convert(file.data(), static_cast<uint32_t>(file.size()),
                             running_status ? 1 : 0, note_off_as_on ? 1 : 0);
    run.console = testing::internal::GetCapturedStdout();
    // The output is asked for only after a success; a failed run keeps its output empty. The copy
    // has to be taken before web_reset.
    if (run.result == 0) {
        run.output.assign(web_output_data(), web_output_data() + web_output_length());
    }
    // Reset after failures as well, so every conversion starts from the same point whatever the
    // one before it did.
    web_reset();
    return run;
}

// Three tracks with interleaved events at equal times, Note Offs and running status chances.
Bytes three_tracks()
{
    return smf(1, {hex("00 FF 51 03 07 A1 20, 60 FF 2F 00"),
                   hex("00 90 3C 64, 30 80 3C 40, 30 90 3E 64, 00 80 3E 40, 00 FF 2F 00"),
                   hex("30 91 40 64, 30 81 40 40, 10 FF 2F 00")});
}

} // namespace

TEST(WebEntry, OptionFlagsReachTheMerge)
{
    struct Case {
        bool running_status;
        bool note_off_as_on;
        const char* track_data;
        const char* done_line;
    };
    // At tick 0x30 the second track's Note Off comes before the third track's Note On, and the end
    // falls at 0x70, the latest of the tracks. The sizes are 22 bytes of headers plus 35 of data,
    // 57; running status drops two repeated 90s, giving 55. Running status alone would change
    // nothing here, as no two neighbouring events share a status.
    const Case cases[] = {
        {false, false,
         "00 FF 51 03 07 A1 20, 00 90 3C 64, 30 80 3C 40, 00 91 40 64, 30 90 3E 64, "
         "00 80 3E 40, 00 81 40 40, 10 FF 2F 00",
         "Done             57byte\n"},
        {false, true,
         "00 FF 51 03 07 A1 20, 00 90 3C 64, 30 90 3C 00, 00 91 40 64, 30 90 3E 64, "
         "00 90 3E 00, 00 91 40 00, 10 FF 2F 00",
         "Done             57byte\n"},
        {true, true,
         "00 FF 51 03 07 A1 20, 00 90 3C 64, 30 3C 00, 00 91 40 64, 30 90 3E 64, "
         "00 3E 00, 00 91 40 00, 10 FF 2F 00",
         "Done             55byte\n"},
    };
    for (const Case& c : cases) {
        const EntryRun run = convert_in_entry(three_tracks(), c.running_status, c.note_off_as_on);
        const Bytes expected = format0_file(hex(c.track_data));
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(to_hex(run.output), to_hex(expected))
            << "r=" << c.running_status << " o=" << c.note_off_as_on;
        EXPECT_EQ(run.console, c.done_line);
    }
}

TEST(WebEntry, EachFileConvertsAsInAFreshRun)
{
    // The reference for the last run, which has the same file and options.
    const EntryRun first = convert_in_entry(three_tracks(), false, false);
    // Files of every outcome, under other options, must leave nothing behind.
    convert_in_entry(hex("00 01 02"), true, true);
    convert_in_entry(smf(0, {hex("00 FF 2F 00")}), true, false);
    // The header announces two tracks but only one follows.
    convert_in_entry(concat({header_chunk(1, 2), chunk("MTrk", hex("00 FF 2F 00"))}), true, true);
    // The same file with both options on: if a flag stayed set, the last run would give 55 bytes,
    // not 57.
    convert_in_entry(three_tracks(), true, true);
    const EntryRun again = convert_in_entry(three_tracks(), false, false);
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.console, first.console);
    EXPECT_EQ(to_hex(again.output), to_hex(first.output));
}

TEST(WebEntry, FailedFileEndsWithTheToolsFailureLine)
{
    const EntryRun refused =
        convert_in_entry(hex("52 49 46 46 24 00 00 00 57 41 56 45"), false, false);
    EXPECT_EQ(refused.result, -1);
    EXPECT_EQ(refused.console, "Error\n" + FAILURE);
    EXPECT_TRUE(refused.output.empty());

    // A format 0 file succeeds by being copied unchanged, with a notice in place of the Done line.
    const EntryRun copied = convert_in_entry(smf(0, {hex("00 FF 2F 00")}), false, false);
    EXPECT_EQ(copied.result, 0);
    EXPECT_EQ(copied.console, "!This File is Format Type 0 Already\n\n");
    EXPECT_EQ(to_hex(copied.output), to_hex(smf(0, {hex("00 FF 2F 00")})));
}
