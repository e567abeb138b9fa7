// SPDX-License-Identifier: MIT
// The command line: banner, option argument, usage and exit statuses.
#include "support/run_case.hpp"
#include "support/tool_runner.hpp"

#include <gtest/gtest.h>

namespace
{

// Interleaved tracks whose output differs under each option set.
const Bytes INTERLEAVED =
    smf(1, {hex("00 FF 51 03 07 A1 20  60 FF 2F 00"),
            hex("00 90 3C 64  30 80 3C 40  30 90 3E 64  00 80 3E 40  00 FF 2F 00"),
            hex("30 91 40 64  30 81 40 40  10 FF 2F 00")});
// Events merge by absolute time: the tempo and first note at tick 0, the next pair at 48 (hex 30),
// three events at 96, and the end at 112, where the longest track ends. At equal times the earlier
// track's events come first.
const Bytes PLAIN = format0_file(hex("00 FF 51 03 07 A1 20  00 90 3C 64  30 80 3C 40  00 91 40 64"
                                     "30 90 3E 64  00 80 3E 40  00 81 40 40  10 FF 2F 00"));
// Each note-off becomes a note-on with velocity 0: 80 3C 40 turns into 90 3C 00. The length stays
// the same as in PLAIN.
const Bytes NOTE_OFF_AS_ON =
    format0_file(hex("00 FF 51 03 07 A1 20  00 90 3C 64  30 90 3C 00  00 91 40 64"
                     "30 90 3E 64  00 90 3E 00  00 91 40 00  10 FF 2F 00"));
// Running status alone changes nothing here: no status repeats the one before.
const Bytes& RUNNING_STATUS = PLAIN;
// With note-offs written as 90, two events repeat the status before them and drop it, saving two
// bytes. The last 91 stays because it follows a 90.
const Bytes BOTH = format0_file(hex("00 FF 51 03 07 A1 20  00 90 3C 64  30 3C 00  00 91 40 64"
                                    "30 90 3E 64  00 3E 00  00 91 40 00  10 FF 2F 00"));

// Covers how the first argument is read as options, in either case and any order, and when the
// tool prints its usage instead of converting. Usage cases exit with 0 and must leave no out.mid.
TEST(CommandLine, OptionArgumentAndUsage)
{
    // The count is the size of the whole output file: 14 bytes of header chunk, 8 of track chunk
    // header and 35 of data make 57. Dropping two status bytes gives 55.
    const std::string done57 = done_line(57);
    const std::string done55 = done_line(55);
    const std::vector<RunCase> cases = {
        {"no arguments", {}, std::nullopt, USAGE, 0, std::nullopt},
        {"option argument alone", {"-r"}, INTERLEAVED, USAGE, 0, std::nullopt},
        {"one path", {"in.mid"}, INTERLEAVED, USAGE, 0, std::nullopt},
        {"lone hyphen and one path", {"-", "in.mid"}, INTERLEAVED, USAGE, 0, std::nullopt},
        {"default flags", {"in.mid", "out.mid"}, INTERLEAVED, done57, 0, PLAIN},
        {"lone hyphen is removed", {"-", "in.mid", "out.mid"}, INTERLEAVED, done57, 0, PLAIN},
        {"unknown letters are passed over",
         {"-x", "in.mid", "out.mid"},
         INTERLEAVED,
         done57,
         0,
         PLAIN},
        {"r", {"-r", "in.mid", "out.mid"}, INTERLEAVED, done57, 0, RUNNING_STATUS},
        {"o", {"-o", "in.mid", "out.mid"}, INTERLEAVED, done57, 0, NOTE_OFF_AS_ON},
        {"capital O", {"-O", "in.mid", "out.mid"}, INTERLEAVED, done57, 0, NOTE_OFF_AS_ON},
        {"rO", {"-rO", "in.mid", "out.mid"}, INTERLEAVED, done55, 0, BOTH},
        {"Or", {"-Or", "in.mid", "out.mid"}, INTERLEAVED, done55, 0, BOTH},
        {"oR", {"-oR", "in.mid", "out.mid"}, INTERLEAVED, done55, 0, BOTH},
        {"rrR is just r", {"-rrR", "in.mid", "out.mid"}, INTERLEAVED, done57, 0, RUNNING_STATUS},
        {"letters among others", {"-xoyr", "in.mid", "out.mid"}, INTERLEAVED, done55, 0, BOTH},
        {"third and later paths are ignored",
         {"in.mid", "out.mid", "more.mid", "-o"},
         INTERLEAVED,
         done57,
         0,
         PLAIN},
    };
    // Each case gets a fresh folder, so an output file from one cannot satisfy or upset the next.
    for (const RunCase& c : cases) {
        check_run_case(c);
    }
}

TEST(CommandLine, OnlyTheFirstArgumentIsAnOption)
{
    // "-o" is the input path here (no such file) and "in.mid" the output path,
    // which keeps its contents after the failed conversion.
    const TempDir dir;
    write_file(dir.file("in.mid"), INTERLEAVED);
    // After "-r" is taken as the option, the first two paths are "-o" and "in.mid"; "out.mid" is a
    // third path and is ignored.
    const ToolRun run = run_tool({"-r", "-o", "in.mid", "out.mid"}, dir.path());
    EXPECT_EQ(run.console, BANNER + FAILURE);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir.file("in.mid")), INTERLEAVED);
    // Had "-o" been taken as a second option, in.mid would have been converted into this file.
    EXPECT_FALSE(read_file(dir.file("out.mid")).has_value());
}

} // namespace
