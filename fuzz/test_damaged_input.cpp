// SPDX-License-Identifier: MIT
// Damaged copies of well-formed files, each run through the built tool: every
// run ends with status 0 or 1, never by a signal; a failure prints the failure
// line last and leaves every file as it was; a success writes a well-formed
// result.
#include "fuzz/output_check.hpp"
#include "fuzz/seed_files.hpp"
#include "support/run_case.hpp"
#include "support/tool_runner.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace
{

// Runs the built tool on seed files, whole, cut short or with one bit flipped, each time in a
// temporary folder of its own. The tests describe a run as a DamagedRun and pass it to
// check_damaged_run, which writes the input, starts the tool and looks at its exit status, console
// text and the files left behind. The status then picks check_failed_run or check_converted_run,
// and both hold the result against the path worked out from the input bytes.
const std::string COPIED = "!This File is Format Type 0 Already\n\n";
const Bytes OLD = hex("4F 4C 44"); // what an existing output file holds before the run

// Where the output goes: a new file, an existing one, or the input itself.
enum class Target { fresh, existing, input };

struct DamagedRun {
    std::string what;
    Bytes input;
    int option_set; // bit 0: -r, bit 1: -o
    Target target;
};

// A sanitizer report ends the tool with status 1 unless told otherwise, which
// would pass for a failed conversion.
void give_sanitizer_reports_their_own_status()
{
    // The environment lasts for the whole test process, so the variables are extended once;
    // without the flag every run would append another exitcode.
    static bool given = false;
    if (given) {
        return;
    }
    given = true;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* old = std::getenv(name);
        // The caller's own options stay in front: "detect_leaks=0" becomes
        // "detect_leaks=0:exitcode=99". A status of 99 then fails the check for 0 or 1 in
        // check_damaged_run.
        const std::string options = (old != nullptr ? std::string(old) + ":" : "") + "exitcode=99";
        setenv(name, options.c_str(), 1);
    }
}

std::vector<std::string> arguments(const DamagedRun& run)
{
    std::vector<std::string> args;
    if (run.option_set == 1) {
        args.emplace_back("-r");
    } else if (run.option_set == 2) {
        args.emplace_back("-o");
    } else if (run.option_set == 3) {
        args.emplace_back("-ro");
    }
    args.emplace_back("in.mid");
    args.emplace_back(run.target == Target::input ? "in.mid" : "out.mid");
    return args;
}

bool ends_with(const std::string& text, const std::string& end)
{
    // The size is compared first because the subtraction is unsigned: with a text shorter than the
    // end it would wrap, and compare would throw.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> files_in(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives names in no particular order; sorted, they can be compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

void check_failed_run(const DamagedRun& run, const ToolRun& tool, const TempDir& dir,
                      ExpectedPath path)
{
    EXPECT_TRUE(ends_with(tool.console, FAILURE)) << "last line is not the failure line";
    EXPECT_NE(path, ExpectedPath::copy) << "a copy failed";
    if (path == ExpectedPath::refuse && !run.input.empty()) {
        // An empty file fails before its header is looked at.
        EXPECT_EQ(tool.console, BANNER + "Error\n" + FAILURE);
    }
    EXPECT_EQ(read_file(dir.file("in.mid")), run.input) << "input changed";
    const std::optional<Bytes> out = read_file(dir.file("out.mid"));
    if (run.target == Target::existing) {
        // An empty optional never equals OLD, so a deleted output fails here as well as a changed
        // one.
        EXPECT_EQ(out, OLD) << "existing output changed";
    } else {
        EXPECT_FALSE(out.has_value()) << "output created";
    }
}

void check_converted_run(const DamagedRun& run, const ToolRun& tool, const TempDir& dir,
                         ExpectedPath path)
{
    const std::string out_name = run.target == Target::input ? "in.mid" : "out.mid";
    const std::optional<Bytes> out = read_file(dir.file(out_name));
    // Ends this function at once on failure, since the checks below dereference out.
    ASSERT_TRUE(out.has_value()) << "no output after status 0";
    ASSERT_NE(path, ExpectedPath::refuse) << "a refused header was converted";
    // In a conversion in place in.mid now holds the output; the original bytes live on in
    // run.input, which the checks below compare with.
    if (run.target != Target::input) {
        EXPECT_EQ(read_file(dir.file("in.mid")), run.input) << "input changed";
    }
    if (path == ExpectedPath::copy) {
        EXPECT_EQ(tool.console, BANNER + COPIED);
        EXPECT_EQ(check_copy(run.input.data(), run.input.size(), out->data(), out->size()), "");
        return;
    }
    EXPECT_TRUE(ends_with(tool.console, done_line(static_cast<long>(out->size()))))
        << "last line is not the Done line of the output's size";
    // The first flag is true without -r, the second is true with -o: option set 1 passes false and
    // false, option set 2 true and true.
    EXPECT_EQ(check_merge(run.input.data(), run.input.size(), out->data(), out->size(),
                          (run.option_set & 1) == 0, (run.option_set & 2) != 0),
              "");
}

void check_damaged_run(const DamagedRun& run)
{
    give_sanitizer_reports_their_own_status();
    const std::vector<std::string> args = arguments(run);
    std::string trace = run.what + ":";
    for (const std::string& arg : args) {
        trace += " " + arg;
    }
    // Stays in force to the end of this function, so failures inside the two check functions also
    // name the damage and the command line.
    SCOPED_TRACE(trace + (run.target == Target::existing ? " (out.mid exists)" : ""));

    const TempDir dir;
    write_file(dir.file("in.mid"), run.input);
    if (run.target == Target::existing) {
        write_file(dir.file("out.mid"), OLD);
    }
    const ToolRun tool = run_tool(args, dir.path());
    // These assertions leave the function, so the checks further down can rely on a status of 0 or
    // 1.
    ASSERT_EQ(tool.signal, 0) << "ended by a signal";
    ASSERT_TRUE(tool.status == 0 || tool.status == 1) << "exit status " << tool.status;
    ASSERT_EQ(tool.console.substr(0, BANNER.size()), BANNER);
    // Only in.mid may be there after a run in place or a failed run to a fresh output; an existing
    // out.mid stays whatever the status. The whole listing is compared, so a leftover temporary
    // file shows up too.
    const std::vector<std::string> expected_files =
        run.target == Target::input || (run.target == Target::fresh && tool.status == 1)
            ? std::vector<std::string>{"in.mid"}
            : std::vector<std::string>{"in.mid", "out.mid"};
    EXPECT_EQ(files_in(dir), expected_files) << "files left in the folder";

    const ExpectedPath path = expected_path(run.input.data(), run.input.size());
    if (tool.status == 1) {
        check_failed_run(run, tool, dir, path);
    } else {
        check_converted_run(run, tool, dir, path);
    }
}

// Takes the targets in turn, in the order of the enum: index 0 is fresh, 1 existing, 2 input, 3
// fresh again. Reordering or extending Target changes what the 3 must be.
Target target_for(size_t index)
{
    return static_cast<Target>(index % 3);
}

// GoogleTest allows only letters, digits and underscores in these names, and they must be unique
// within a suite: "merge-header-length-10.mid" becomes "merge_header_length_10".
std::string test_name(const testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param.substr(0, info.param.find('.'));
    for (char& c : name) {
        if (c == '-') {
            c = '_';
        }
    }
    return name;
}

TEST(DamagedInput, EverySeedConvertsWhole)
{
    // Counts on across seeds. With four option sets and three targets, the first seed gets fresh,
    // existing, input, fresh and the second starts at existing, so three seeds in a row meet all
    // 12 pairs.
    size_t index = 0;
    for (const SeedFile& seed : seed_files()) {
        for (int option_set = 0; option_set < 4; ++option_set) {
            check_damaged_run({seed.name, seed.bytes, option_set, target_for(index++)});
        }
    }
}

// Cut short at every byte position, under every option set.
class Truncated : public testing::TestWithParam<std::string>
{
};

TEST_P(Truncated, AtEveryByte)
{
    const Bytes file = seed_file(GetParam());
    size_t index = 0;
    // Starts with an empty file and stops one byte short of the whole one.
    for (size_t length = 0; length < file.size(); ++length) {
        const Bytes cut(file.begin(), file.begin() + static_cast<long>(length));
        for (int option_set = 0; option_set < 4; ++option_set) {
            check_damaged_run({GetParam() + " cut to " + std::to_string(length) + " bytes", cut,
                               option_set, target_for(index++)});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Truncated,
                         testing::Values("copy-format0.mid", "copy-format1-one-track.mid",
                                         "merge-interleaved.mid", "merge-input-running-status.mid",
                                         "merge-running-status-across-meta-and-sysex.mid",
                                         "merge-channel-messages.mid", "merge-system-statuses.mid",
                                         "merge-long-forms.mid", "merge-header-length-10.mid"),
                         test_name);

// One bit flipped, every bit of every byte; the option sets take turns.
class BitFlipped : public testing::TestWithParam<std::string>
{
};

TEST_P(BitFlipped, EveryBitOfEveryByte)
{
    const Bytes file = seed_file(GetParam());
    size_t index = 0;
    for (size_t pos = 0; pos < file.size(); ++pos) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes flipped = file;
            // The exclusive or is done in unsigned int, hence the cast back: 0x4D with bit 0
            // flipped is 0x4C.
            flipped[pos] = static_cast<uint8_t>(flipped[pos] ^ (1u << bit));
            // Bits 0 and 4 of a byte both run without options, but their indexes lie 4 apart, so
            // their targets differ; for byte 0 they are fresh and existing.
            check_damaged_run({GetParam() + " bit " + std::to_string(bit) + " of byte " +
                                   std::to_string(pos) + " flipped",
                               flipped, bit % 4, target_for(index++)});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, BitFlipped,
                         testing::Values("copy-format1-one-track.mid", "merge-two-end-of-track.mid",
                                         "merge-repeated-status.mid",
                                         "merge-note-off-running-status.mid",
                                         "merge-running-status-across-meta-and-sysex.mid",
                                         "merge-long-forms.mid"),
                         test_name);

} // namespace
