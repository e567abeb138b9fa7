// SPDX-License-Identifier: MIT
// Standard error: one line for each refusal and failure, saying why, while
// standard output and the exit status stay the tool's own.
#include "support/run_case.hpp"
#include "support/tool_runner.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Runs the tool as a separate process on small MIDI files built in memory and compares its
// standard output, exit status and standard error byte for byte. Each test is a table of ErrorCase
// rows handed to check, which makes a new folder, lets the row's setup fill it, runs the tool
// there and compares. The constants below are the pieces that the tables share, and the output
// lengths in the expected lines follow from their sizes.
const Bytes END = hex("00 FF 2F 00");
const Bytes NOTE = hex("00 90 3C 64 10 80 3C 40 00 FF 2F 00");
// 46 bytes: a 14-byte header, then two 8-byte chunk headers with 12 and 4 bytes of events.
const Bytes TWO_TRACKS = smf(1, {NOTE, END});
// The length of the merged file: 14 bytes of header, 8 of chunk header and 12 of events, since the
// two End of Track events become one. Changing NOTE or END changes this number.
const std::string DONE = done_line(34);
const std::string COPIED = "!This File is Format Type 0 Already\n\n";
// A refused file gets an "Error" line ahead of the failure text; a conversion that fails for
// another reason gets the failure text without it.
const std::string REFUSED = "Error\n" + FAILURE;
// A system real-time byte and 200 data bytes, each written as an event of its own
// with a delta-time: beyond the output's room.
const Bytes NULL_RUN = concat({hex("00 F8"), Bytes(200, 0x00)});

// Rows are filled in by position, so the order of the fields matters. The options come last with a
// default, which lets most rows leave them out.
struct ErrorCase {
    std::string name;
    std::vector<std::string> args;
    // Makes the case's files in its folder; by default in.mid holds TWO_TRACKS.
    std::function<void(const TempDir&)> setup;
    std::string console; // standard output after the banner, as the tool has always written it
    int status;
    std::string errors; // standard error, every byte
    RunOptions options = {};
};

std::function<void(const TempDir&)> input(const Bytes& bytes)
{
    // The bytes are captured by value: the argument is often a temporary that is gone by the time
    // check calls the setup.
    return [bytes](const TempDir& dir) { write_file(dir.file("in.mid"), bytes); };
}

// An empty setup, written {}, gives the case TWO_TRACKS as in.mid, while input({}) writes an
// in.mid of no bytes. The two look alike in the tables but lead to different runs.
void check(const ErrorCase& c)
{
    SCOPED_TRACE(c.name);
    const TempDir dir;
    (c.setup ? c.setup : input(TWO_TRACKS))(dir);
    const ToolRun run = run_tool(c.args, dir.path(), c.options);
    // Zero means that the tool ended by itself, so a crash cannot pass for a failure with the
    // right text.
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.console, BANNER + c.console);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.errors, c.errors);
}

TEST(StandardError, OneLineForEachRefusal)
{
    // The second row starts with a proper "MThd" but has only 10 bytes, and it gets the same line
    // as a file without one. The 64-track row holds a single track chunk, so its refusal rests on
    // the count in the header and not on the chunks found.
    const std::vector<ErrorCase> cases = {
        {"not a MIDI file",
         {"in.mid", "out.mid"},
         input(concat({hex("52 49 46 46 00 00 00 06 00 01 00 02 00 60"), chunk("MTrk", END)})),
         REFUSED,
         1,
         "tracmeld: in.mid: no \"MThd\" header chunk\n"},
        {"under 14 bytes",
         {"in.mid", "out.mid"},
         input(hex("4D 54 68 64 00 00 00 06 00 01")),
         REFUSED,
         1,
         "tracmeld: in.mid: no \"MThd\" header chunk\n"},
        {"format 2",
         {"in.mid", "out.mid"},
         input(smf(2, {END})),
         REFUSED,
         1,
         "tracmeld: in.mid: format 2 or above\n"},
        {"64 tracks",
         {"in.mid", "out.mid"},
         input(concat({header_chunk(1, 64), chunk("MTrk", END)})),
         REFUSED,
         1,
         "tracmeld: in.mid: 64 tracks or more\n"},
        {"format 1 with no tracks",
         {"in.mid", "out.mid"},
         input(header_chunk(1, 0)),
         REFUSED,
         1,
         "tracmeld: in.mid: no tracks\n"},
    };
    for (const ErrorCase& c : cases) {
        check(c);
    }
}

TEST(StandardError, OneLineForEachFailedConversion)
{
    // Where the console begins with done_line, the merge had begun. 26 is 14 + 8 + 4: header,
    // chunk header and End of Track, with nothing from the bad second track. The chunk past the
    // end declares 256 bytes but has 4. The delta-time 81 80 80 80 00 takes five bytes where MIDI
    // files allow four. For the last row the input is 14 + 8 + 202 + 8 + 4 = 236 bytes, and 1.5
    // times that is the 354 shown.
    const std::vector<ErrorCase> cases = {
        {"no such file",
         {"songs/a.mid", "out.mid"},
         input({}),
         FAILURE,
         1,
         "tracmeld: songs/a.mid: No such file or directory\n"},
        {"empty file",
         {"in.mid", "out.mid"},
         input({}),
         FAILURE,
         1,
         "tracmeld: in.mid: empty input\n"},
        {"a folder", {".", "out.mid"}, input({}), FAILURE, 1, "tracmeld: .: Is a directory\n"},
        {"a FIFO, never opened for reading",
         {"fifo.mid", "out.mid"},
         [](const TempDir& dir) { ASSERT_EQ(mkfifo(dir.file("fifo.mid").c_str(), 0644), 0); },
         FAILURE,
         1,
         "tracmeld: fifo.mid: not a regular file\n"},
        // Tracks count from 1: the third chunk is track 3.
        {"third track chunk not MTrk",
         {"in.mid", "out.mid"},
         input(concat(
             {header_chunk(1, 3), chunk("MTrk", END), chunk("MTrk", END), chunk("XTrk", END)})),
         FAILURE,
         1,
         "tracmeld: in.mid: track chunk missing or not \"MTrk\" (track 3)\n"},
        {"third track chunk past the end",
         {"in.mid", "out.mid"},
         input(concat({header_chunk(1, 3), chunk("MTrk", END), chunk("MTrk", END),
                       hex("4D 54 72 6B 00 00 01 00"), END})),
         FAILURE,
         1,
         "tracmeld: in.mid: track chunk reaching past the end of the file (track 3)\n"},
        {"running status with no status in track 2",
         {"in.mid", "out.mid"},
         input(smf(1, {END, hex("00 3C 64")})),
         done_line(26) + FAILURE,
         1,
         "tracmeld: in.mid: running status with no status before it (track 2)\n"},
        {"delta-time beyond the largest form in track 2",
         {"in.mid", "out.mid"},
         input(smf(1, {END, hex("81 80 80 80 00 90 3C 64")})),
         done_line(26) + FAILURE,
         1,
         "tracmeld: in.mid: delta-time or length beyond the largest written form (track 2)\n"},
        {"output beyond 1.5 times the input",
         {"in.mid", "out.mid"},
         input(smf(1, {NULL_RUN, END})),
         done_line(354) + FAILURE,
         1,
         "tracmeld: in.mid: output beyond 1.5 times the input\n"},
    };
    for (const ErrorCase& c : cases) {
        check(c);
    }
}

TEST(StandardError, OneLineForEachFailedSave)
{
    RunOptions limited;
    // Below the 34 bytes of the merged file, so the save runs into the limit partway; only the
    // last row uses it.
    limited.file_size_limit = 20;
    // The conversion is finished before the save fails, so each row still shows its DONE or COPIED
    // line first. "Save Error" goes with a target that cannot be opened or made, "Write Error"
    // with bytes that cannot be written.
    const std::vector<ErrorCase> cases = {
        {"folder that does not exist",
         {"in.mid", "missing/out.mid"},
         {},
         DONE + "Save Error\n",
         1,
         "tracmeld: missing/out.mid: No such file or directory\n"},
        {"target is a folder",
         {"in.mid", "."},
         {},
         DONE + "Save Error\n",
         1,
         "tracmeld: .: Is a directory\n"},
        {"device that is full",
         {"in.mid", "/dev/full"},
         {},
         DONE + "Write Error\n",
         1,
         "tracmeld: /dev/full: No space left on device\n"},
        {"copy onto a full device",
         {"in.mid", "/dev/full"},
         input(smf(0, {END})),
         COPIED + "Write Error\n",
         1,
         "tracmeld: /dev/full: No space left on device\n"},
        {"beyond the file size limit",
         {"in.mid", "out.mid"},
         {},
         DONE + "Write Error\n",
         1,
         "tracmeld: out.mid: File too large\n",
         limited},
    };
    for (const ErrorCase& c : cases) {
        check(c);
    }
}

TEST(StandardError, PermissionsAsAnUnprivilegedUser)
{
    RunOptions unprivileged;
    // Permission bits do not hold root back, so the tool has to run as another user for these
    // cases to fail at all.
    unprivileged.unprivileged = true;
    // The folder is the unprivileged user's when the tests run as root.
    const auto owned = [](const TempDir& dir, mode_t folder_mode, mode_t input_mode) {
        write_file(dir.file("in.mid"), TWO_TRACKS);
        ASSERT_EQ(chmod(dir.file("in.mid").c_str(), input_mode), 0);
        if (geteuid() == 0) {
            // Gives the folder and the file to the user the tool runs as, so that the owner's bits
            // of the modes decide what it may do.
            ASSERT_EQ(lchown(dir.path().c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0);
            ASSERT_EQ(lchown(dir.file("in.mid").c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0);
        }
        // Set last, because a folder of mode 0555 would no longer let an ordinary user create
        // in.mid in it.
        ASSERT_EQ(chmod(dir.path().c_str(), folder_mode), 0);
    };
    // Mode 0200 leaves the owner writing but no reading of the input. Mode 0555 lets the tool find
    // and read in.mid, so it fails only when it saves. The setups hold the lambda above by
    // reference and are called while it is still in scope.
    const std::vector<ErrorCase> cases = {
        {"input that may not be read",
         {"in.mid", "out.mid"},
         [&](const TempDir& dir) { owned(dir, 0755, 0200); },
         FAILURE,
         1,
         "tracmeld: in.mid: Permission denied\n",
         unprivileged},
        {"folder that takes no new file",
         {"in.mid", "out.mid"},
         [&](const TempDir& dir) { owned(dir, 0555, 0644); },
         DONE + "Save Error\n",
         1,
         "tracmeld: out.mid: Permission denied\n",
         unprivileged},
    };
    for (const ErrorCase& c : cases) {
        check(c);
    }
}

TEST(StandardError, NamesStayOnTheirLine)
{
    // Escaped as tracmeld-batch escapes them: the name never breaks the line
    // nor sends the terminal an escape sequence.
    const std::vector<ErrorCase> cases = {
        {"line feed, tab and escape",
         {"a\nb\tc\x1b[2J.mid", "out.mid"},
         input({}),
         FAILURE,
         1,
         "tracmeld: a\\nb\\tc\\x1b[2J.mid: No such file or directory\n"},
        {"carriage return, backslash and delete",
         {"in.mid", "new\\\r\x7f/out.mid"},
         {},
         DONE + "Save Error\n",
         1,
         "tracmeld: new\\\\\\r\\x7f/out.mid: No such file or directory\n"},
        {"UTF-8 and other bytes kept",
         {"\xe6\x9b\xb2\xff.mid", "out.mid"},
         input({}),
         FAILURE,
         1,
         "tracmeld: \xe6\x9b\xb2\xff.mid: No such file or directory\n"},
    };
    for (const ErrorCase& c : cases) {
        check(c);
    }
}

TEST(StandardError, NothingWhenTheFileIsConverted)
{
    // A run with too few paths also ends with status 0 and prints the usage on standard output, so
    // neither the status nor standard error sets it apart from a conversion.
    const std::vector<ErrorCase> cases = {
        {"merged", {"in.mid", "out.mid"}, {}, DONE, 0, ""},
        {"copied", {"in.mid", "out.mid"}, input(smf(0, {END})), COPIED, 0, ""},
        {"too few paths, the usage", {"in.mid"}, {}, USAGE, 0, ""},
    };
    for (const ErrorCase& c : cases) {
        check(c);
    }
}

} // namespace
