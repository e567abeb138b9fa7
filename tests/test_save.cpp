// SPDX-License-Identifier: MIT
// Saving: where the output goes, and that a failed save damages nothing.
#include "support/run_case.hpp"
#include "support/tool_runner.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

const Bytes TWO_TRACKS = smf(1, {hex("00 90 3C 64 10 80 3C 40 00 FF 2F 00"), hex("00 FF 2F 00")});
const Bytes MERGED = format0_file(hex("00 90 3C 64 10 80 3C 40 00 FF 2F 00"));
const std::string DONE = done_line(34);
const Bytes OLD = hex("01 02 03");

// A file of format 0, copied as it is, whose 40,026 bytes take three writes.
Bytes big_format0()
{
    Bytes events;
    for (int i = 0; i < 5000; ++i) {
        const Bytes note = hex("00 90 3C 64  10 80 3C 40"); // note on and off, C4
        events.insert(events.end(), note.begin(), note.end());
    }
    const Bytes end = hex("00 FF 2F 00");
    events.insert(events.end(), end.begin(), end.end());
    return smf(0, {events});
}
const Bytes BIG = big_format0();
const std::string COPIED = "!This File is Format Type 0 Already\n\n";

// The path of strace, which runs the tool and steps into chosen system calls;
// empty where it is not installed.
const std::string STRACE = TRACMELD_STRACE;
constexpr const char* NO_STRACE = "strace is not installed (Debian package strace)";
const std::string PRLIMIT = TRACMELD_PRLIMIT;

mode_t permission_bits(const fs::path& path)
{
    struct stat status {
    };
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

// Names in the folder other than the ones given: left-over temporary files.
std::vector<std::string> other_files(const fs::path& folder, const std::vector<std::string>& known)
{
    std::vector<std::string> others;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            others.push_back(name);
        }
    }
    return others;
}

std::string read_text(const fs::path& path)
{
    const std::optional<Bytes> bytes = read_file(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(Save, TargetsThatCannotTakeTheOutput)
{
    const std::vector<RunCase> cases = {
        {"folder that does not exist",
         {"in.mid", "missing/out.mid"},
         TWO_TRACKS,
         DONE + "Save Error\n",
         1,
         std::nullopt},
        {"target is a folder", {"in.mid", "."}, TWO_TRACKS, DONE + "Save Error\n", 1, std::nullopt},
        {"device that is full",
         {"in.mid", "/dev/full"},
         TWO_TRACKS,
         DONE + "Write Error\n",
         1,
         std::nullopt},
        {"device that takes anything", {"in.mid", "/dev/null"}, TWO_TRACKS, DONE, 0, std::nullopt},
        {"copy onto a full device",
         {"in.mid", "/dev/full"},
         smf(0, {hex("00 FF 2F 00")}),
         "!This File is Format Type 0 Already\n\nWrite Error\n",
         1,
         std::nullopt},
    };
    for (const RunCase& c : cases) {
        check_run_case(c);
    }
}

TEST(Save, OutputMayNameTheInput)
{
    const TempDir dir;
    write_file(dir.file("song.mid"), TWO_TRACKS);
    const ToolRun run = run_tool({"song.mid", "song.mid"}, dir.path());
    EXPECT_EQ(run.console, BANNER + DONE);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(dir.file("song.mid")), MERGED);
    EXPECT_TRUE(other_files(dir.path(), {"song.mid"}).empty());
}

TEST(Save, FailedWriteLeavesTheTargetAsItWas)
{
    // The output (34 bytes) cannot be written whole; converting in place must
    // keep the input, and no temporary file may stay behind.
    const TempDir dir;
    write_file(dir.file("song.mid"), TWO_TRACKS);
    const ToolRun run = run_tool({"song.mid", "song.mid"}, dir.path(), 20);
    EXPECT_EQ(run.console, BANNER + DONE + "Write Error\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir.file("song.mid")), TWO_TRACKS);
    EXPECT_TRUE(other_files(dir.path(), {"song.mid"}).empty());
}

// Under a file size limit, as prlimit sets it with SIGXFSZ at its default,
// the write beyond it fails: a Write Error, and nothing is left.
TEST(Save, FileSizeLimitIsAWriteError)
{
    if (PRLIMIT.empty()) {
        GTEST_SKIP() << "prlimit is not installed (Debian package util-linux)";
    }
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing" : "new file");
        const TempDir dir;
        write_file(dir.file("in.mid"), BIG);
        if (replacing) {
            write_file(dir.file("out.mid"), OLD);
        }
        RunOptions options;
        options.wrapper = {PRLIMIT, "--fsize=20000"};
        const ToolRun run = run_tool({"in.mid", "out.mid"}, dir.path(), options);
        EXPECT_EQ(run.console, BANNER + COPIED + "Write Error\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(read_file(dir.file("out.mid")),
                  replacing ? std::optional<Bytes>(OLD) : std::nullopt);
        EXPECT_EQ(other_files(dir.path(), {"in.mid", "out.mid"}), std::vector<std::string>{});
    }
}

TEST(Save, FailedConversionLeavesTheTargetAsItWas)
{
    const TempDir dir;
    write_file(dir.file("in.mid"), smf(2, {hex("00 FF 2F 00")}));
    write_file(dir.file("out.mid"), OLD);
    const ToolRun run = run_tool({"in.mid", "out.mid"}, dir.path());
    EXPECT_EQ(run.console, BANNER + "Error\n" + FAILURE);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir.file("out.mid")), OLD);
}

// Note pairs enough for an output of 800,026 bytes, which a merge writes to
// the file in pieces as it makes it.
constexpr int LONG_NOTE_PAIRS = 100000;

Bytes long_notes()
{
    Bytes events;
    const Bytes pair = hex("01 90 3C 64  01 80 3C 40");
    for (int i = 0; i < LONG_NOTE_PAIRS; ++i) {
        events.insert(events.end(), pair.begin(), pair.end());
    }
    return events;
}

// Every progress line of the long merge and its closing line.
std::string long_merge_console()
{
    std::string console;
    const long merged = 22 + 8L * LONG_NOTE_PAIRS;
    for (long threshold = 22 + 1024; threshold <= merged; threshold += 1024) {
        console += progress_line(threshold);
    }
    return console + done_line(merged + 4);
}

TEST(Save, OutputWrittenWhileTheMergeRuns)
{
    const Bytes notes = long_notes();
    const Bytes end = hex("00 FF 2F 00");
    const Bytes song = smf(1, {concat({notes, end}), end});
    // A third track fails the merge once every note is written.
    const Bytes failing = smf(1, {concat({notes, end}), end, hex("90 80 00 3C 64")});
    const Bytes merged = format0_file(concat({notes, end}));
    const std::string console = long_merge_console();
    enum class Target { fresh, existing, input };
    struct Case {
        const char* name;
        const Bytes& input;
        unsigned long file_size_limit;
        std::string console;
        std::optional<Bytes> output; // the target after the run
        Target target;
        int status;
    };
    const std::string write_error = console + "Write Error\n";
    const Case cases[] = {
        {"new file", song, 0, console, merged, Target::fresh, 0},
        {"existing file", song, 0, console, merged, Target::existing, 0},
        {"the input itself", song, 0, console, merged, Target::input, 0},
        {"write failing in the middle, new file", song, 300000, write_error, std::nullopt,
         Target::fresh, 1},
        {"write failing in the middle, the input itself", song, 300000, write_error, song,
         Target::input, 1},
        {"merge failing at its end, new file", failing, 0, console + FAILURE, std::nullopt,
         Target::fresh, 1},
        {"merge failing at its end, existing file", failing, 0, console + FAILURE, OLD,
         Target::existing, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        write_file(dir.file("in.mid"), c.input);
        if (c.target == Target::existing) {
            write_file(dir.file("out.mid"), OLD);
        }
        const std::string target = c.target == Target::input ? "in.mid" : "out.mid";
        const ToolRun run = run_tool({"in.mid", target}, dir.path(), c.file_size_limit);
        // Some 780 progress lines: compared without printing them.
        EXPECT_TRUE(run.console == BANNER + c.console)
            << run.console.size() << " console bytes, "
            << run.console.substr(run.console.size() - 60);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(read_file(dir.file(target)), c.output);
        EXPECT_EQ(other_files(dir.path(), {"in.mid", "out.mid"}), std::vector<std::string>{});
    }
}

TEST(Save, LinkIsFollowedAndStays)
{
    const TempDir dir;
    write_file(dir.file("in.mid"), TWO_TRACKS);
    fs::create_directory(dir.file("real"));
    write_file(dir.file("real/target.mid"), OLD);
    fs::create_symlink("real/target.mid", dir.file("out.mid"));
    const ToolRun run = run_tool({"in.mid", "out.mid"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(fs::is_symlink(dir.file("out.mid")));
    EXPECT_EQ(read_file(dir.file("real/target.mid")), MERGED);
}

TEST(Save, PermissionBits)
{
    const TempDir dir;
    write_file(dir.file("in.mid"), TWO_TRACKS);
    write_file(dir.file("kept.mid"), OLD);
    ASSERT_EQ(chmod(dir.file("kept.mid").c_str(), 0640), 0);
    EXPECT_EQ(run_tool({"in.mid", "kept.mid"}, dir.path()).status, 0);
    EXPECT_EQ(permission_bits(dir.file("kept.mid")), 0640u);
    EXPECT_EQ(read_file(dir.file("kept.mid")), MERGED);

    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(run_tool({"in.mid", "new.mid"}, dir.path()).status, 0);
    EXPECT_EQ(permission_bits(dir.file("new.mid")), 0666u & ~mask);
}

// Root may write any file, so that a permission case run as root proves
// nothing; these run as an unprivileged user when the tests run as root (as
// in CI), on files that user owns, and fail when the user can't be changed.
struct PermissionCase {
    std::string name;
    std::string console; // after the banner
    std::optional<Bytes> target_after;
    mode_t folder_mode;
    int status;
    std::optional<mode_t> target_mode; // nullopt: there is no out.mid yet
};

void PrintTo(const PermissionCase& c, std::ostream* out)
{
    *out << c.name;
}

class Permissions : public testing::TestWithParam<PermissionCase>
{
};

TEST_P(Permissions, AsAnUnprivilegedUser)
{
    const PermissionCase& c = GetParam();
    const TempDir dir;
    write_file(dir.file("in.mid"), TWO_TRACKS);
    if (c.target_mode) {
        write_file(dir.file("out.mid"), OLD);
        ASSERT_EQ(chmod(dir.file("out.mid").c_str(), *c.target_mode), 0);
    }
    if (geteuid() == 0) {
        ASSERT_EQ(lchown(dir.path().c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0);
        for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
            ASSERT_EQ(lchown(entry.path().c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0);
        }
    }
    ASSERT_EQ(chmod(dir.path().c_str(), c.folder_mode), 0);
    RunOptions options;
    options.unprivileged = true;
    const ToolRun run = run_tool({"in.mid", "out.mid"}, dir.path(), options);
    EXPECT_EQ(run.console, BANNER + c.console);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(read_file(dir.file("out.mid")), c.target_after);
    EXPECT_EQ(other_files(dir.path(), {"in.mid", "out.mid"}), std::vector<std::string>{});
}

const PermissionCase PERMISSION_CASES[] = {
    // name, console, out.mid after the run, folder's mode, status, out.mid's mode before
    {"writable_folder_and_target", DONE, MERGED, 0755, 0, 0644},
    {"read_only_target", DONE + "Save Error\n", OLD, 0755, 1, 0444},
    // The target may be written, but no temporary file can be made beside it.
    {"folder_that_takes_no_new_file", DONE + "Save Error\n", OLD, 0555, 1, 0644},
    {"new_target_in_a_read_only_folder", DONE + "Save Error\n", std::nullopt, 0555, 1,
     std::nullopt},
};

template <typename Case> std::string case_name(const testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Save, Permissions, testing::ValuesIn(PERMISSION_CASES),
                         case_name<PermissionCase>);

// A system call of the save at which strace hands the tool a signal. The
// signal comes as the call returns; with error= the call is kept from running,
// as if the signal had come just before it.
struct SavePoint {
    const char* name;
    const char* inject; // strace's choice of call
    const char* call;   // the call's name in the log
    const char* file;   // what the call's line says of the file
    bool replacing;     // out.mid exists before the run
    bool renamed;       // the signal comes after the rename: out.mid is new
};

const SavePoint SAVE_POINTS[] = {
    // The bytes go into a file without a name until it is whole.
    {"second_write_of_a_new_file", "write:when=2", "write(", "(deleted)", false, false},
    {"second_write_of_a_replacement", "write:when=2", "write(", "(deleted)", true, false},
    {"sync_of_a_replacement", "fsync:when=1", "fsync(", "(deleted)", true, false},
    {"just_before_linking_a_new_file", "linkat:error=EINTR", "linkat(", "out.mid", false, false},
    {"just_after_linking_a_new_file", "linkat", "linkat(", "out.mid", false, true},
    // A replacement has a temporary name between its link and its rename.
    {"just_after_linking_a_replacement", "linkat", "linkat(", ".tracmeld-", true, false},
    {"just_before_renaming_a_replacement", "renameat:error=EINTR", "renameat(", ".tracmeld-", true,
     false},
    {"just_after_renaming_a_replacement", "renameat", "renameat(", ".tracmeld-", true, true},
};

struct Interruption {
    std::string name;
    int number;
    std::string signal;
    SavePoint point;
};

void PrintTo(const Interruption& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<Interruption> interruptions()
{
    const std::pair<int, const char*> signals[] = {
        {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},  {SIGPIPE, "SIGPIPE"},
        {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGALRM, "SIGALRM"}};
    std::vector<Interruption> all;
    for (const auto& [number, name] : signals) {
        for (const SavePoint& point : SAVE_POINTS) {
            all.push_back({std::string(name) + "_at_" + point.name, number, name, point});
        }
    }
    return all;
}

// The line of the call that was running when the signal came: the one before
// the first signal in the log.
std::string call_before_signal(const std::string& trace)
{
    const std::vector<std::string> lines = lines_of(trace);
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].find(" --- SIG") != std::string::npos) {
            return lines[i - 1];
        }
    }
    return {};
}

// strace logging the save's calls to log, with a file's path beside each
// descriptor; inject, when not empty, tampers with one of them.
std::vector<std::string> strace_command(const fs::path& log, const std::string& inject = {})
{
    // LeakSanitizer can't work under ptrace: a sanitizer build would fail at exit.
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> command = {
        STRACE,
        "-f",
        "-y",
        "-o",
        log.string(),
        "-E",
        "ASAN_OPTIONS=" + std::string(sanitizer_options != nullptr ? sanitizer_options : "") +
            ":detect_leaks=0",
        "-e",
        std::string("trace=/^(write|fsync|fdatasync|fchmod|rename|renameat|renameat2|") +
            "link|linkat|unlink|unlinkat)$"};
    if (!inject.empty()) {
        command.insert(command.end(), {"-e", "inject=" + inject});
    }
    return command;
}

class Interrupted : public testing::TestWithParam<Interruption>
{
};

TEST_P(Interrupted, LeavesNoTemporaryFile)
{
    if (STRACE.empty()) {
        GTEST_SKIP() << NO_STRACE;
    }
    const Interruption& c = GetParam();
    const TempDir dir;
    const fs::path songs = dir.file("songs");
    fs::create_directory(songs);
    write_file(songs / "in.mid", BIG);
    if (c.point.replacing) {
        write_file(songs / "out.mid", OLD);
    }
    RunOptions options;
    options.wrapper =
        strace_command(dir.file("strace.log"), std::string(c.point.inject) + ":signal=" + c.signal);
    const ToolRun run = run_tool({"in.mid", "out.mid"}, songs, options);

    const std::string trace = read_text(dir.file("strace.log"));
    const std::string interrupted = call_before_signal(trace);
    EXPECT_NE(interrupted.find(c.point.call), std::string::npos) << trace;
    EXPECT_NE(interrupted.find(c.point.file), std::string::npos) << trace;
    EXPECT_NE(trace.find("+++ killed by " + c.signal + " +++"), std::string::npos) << trace;
    EXPECT_EQ(run.signal, c.number); // strace ends as the tool did
    const std::optional<Bytes> before =
        c.point.replacing ? std::optional<Bytes>(OLD) : std::nullopt;
    EXPECT_EQ(read_file(songs / "out.mid"), c.point.renamed ? BIG : before);
    EXPECT_EQ(other_files(songs, {"in.mid", "out.mid"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Save, Interrupted, testing::ValuesIn(interruptions()),
                         case_name<Interruption>);

// A signal while the merge writes its output, the temporary file half
// written: the file goes, the target stays. The console's first 4 KiB reach
// the pipe in one write before the output's first 256 KiB, so the second
// write is the output's first.
TEST(Save, SignalWhileTheMergeWritesLeavesNoTemporaryFile)
{
    if (STRACE.empty()) {
        GTEST_SKIP() << NO_STRACE;
    }
    const Bytes end = hex("00 FF 2F 00");
    const Bytes input = smf(1, {concat({long_notes(), end}), end});
    const std::pair<int, const char*> signals[] = {
        {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},  {SIGPIPE, "SIGPIPE"},
        {SIGQUIT, "SIGQUIT"}, {SIGUSR1, "SIGUSR1"}, {SIGALRM, "SIGALRM"}};
    for (const auto& [number, name] : signals) {
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(std::string(name) + (replacing ? ", replacing" : ", new file"));
            const TempDir dir;
            write_file(dir.file("in.mid"), input);
            if (replacing) {
                write_file(dir.file("out.mid"), OLD);
            }
            RunOptions options;
            options.wrapper =
                strace_command(dir.file("strace.log"), std::string("write:when=2:signal=") + name);
            const ToolRun run = run_tool({"in.mid", "out.mid"}, dir.path(), options);
            const std::string trace = read_text(dir.file("strace.log"));
            const std::string interrupted = call_before_signal(trace);
            EXPECT_NE(interrupted.find("write("), std::string::npos) << interrupted;
            EXPECT_NE(interrupted.find("(deleted)"), std::string::npos) << interrupted;
            EXPECT_NE(interrupted.find("MThd"), std::string::npos) << interrupted;
            EXPECT_EQ(run.signal, number);
            EXPECT_EQ(read_file(dir.file("out.mid")),
                      replacing ? std::optional<Bytes>(OLD) : std::nullopt);
            EXPECT_EQ(other_files(dir.path(), {"in.mid", "out.mid", "strace.log"}),
                      std::vector<std::string>{});
        }
    }
}

TEST(Save, IgnoredSignalStaysIgnored)
{
    // As under nohup: a hangup during the save changes nothing.
    if (STRACE.empty()) {
        GTEST_SKIP() << NO_STRACE;
    }
    const TempDir dir;
    const fs::path songs = dir.file("songs");
    fs::create_directory(songs);
    write_file(songs / "in.mid", BIG);
    write_file(songs / "out.mid", OLD);
    RunOptions options;
    options.wrapper = strace_command(dir.file("strace.log"), "write:when=2:signal=SIGHUP");
    options.ignored_signals = {SIGHUP};
    const ToolRun run = run_tool({"in.mid", "out.mid"}, songs, options);
    EXPECT_EQ(run.console, BANNER + COPIED);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(read_file(songs / "out.mid"), BIG);
    EXPECT_EQ(other_files(songs, {"in.mid", "out.mid"}), std::vector<std::string>{});
}

// The sync and rename calls of an strace log, as "fsync PATH" and "rename FROM
// TO": paths relative to folder, each temporary file's random name replaced by
// its number.
std::vector<std::string> sync_calls(const std::string& trace, const fs::path& folder)
{
    const std::string root = fs::canonical(folder).string();
    std::vector<std::string> temporaries;
    const auto relative = [&](std::string path) {
        if (path == root) {
            return std::string(".");
        }
        if (path.rfind(root + "/", 0) == 0) {
            path.erase(0, root.size() + 1);
        }
        // A file without a name: strace shows its inode, or the way to it.
        if (path.find('#') != std::string::npos || path.rfind("/proc/self/fd/", 0) == 0) {
            return std::string("unnamed");
        }
        const std::string::size_type mark = path.find(".tracmeld-");
        if (mark != std::string::npos) {
            const std::string name = path.substr(mark);
            auto known = std::find(temporaries.begin(), temporaries.end(), name);
            if (known == temporaries.end()) {
                known = temporaries.insert(temporaries.end(), name);
            }
            path.replace(mark, std::string::npos,
                         ".tracmeld-" + std::to_string(known - temporaries.begin() + 1));
        }
        return path;
    };
    static const std::regex sync_call(R"(^\d+ +(fsync|fdatasync)\(\d+<([^>]*)>)");
    static const std::regex name_call(R"(^\d+ +(rename|link)(at2?)?\((.*)\) += )");
    // A name beside the descriptor of its folder, or a path of its own; an
    // empty name beside the descriptor of the file itself.
    static const std::regex name_arg(R"((?:\d+|AT_FDCWD)<([^>]*)>(?:\(deleted\))?, \"([^\"]*)\")");
    std::vector<std::string> calls;
    for (const std::string& line : lines_of(trace)) {
        std::smatch match;
        if (std::regex_search(line, match, sync_call)) {
            calls.push_back(match[1].str() + " " + relative(match[2].str()));
        } else if (std::regex_search(line, match, name_call)) {
            std::string call = match[1].str();
            const std::string args = match[3].str();
            for (std::sregex_iterator arg(args.begin(), args.end(), name_arg), end; arg != end;
                 ++arg) {
                const std::string name = (*arg)[2].str();
                call += " " + relative(name[0] == '/' ? name : (*arg)[1].str() + "/" + name);
            }
            calls.push_back(call);
        }
    }
    return calls;
}

TEST(Save, ReplacedFileIsSyncedAroundTheRename)
{
    // Its contents reach the disk before it is linked in and renamed over the
    // target, and the name after the rename; a new file, which replaces
    // nothing, is linked in under its name and not synced.
    if (STRACE.empty()) {
        GTEST_SKIP() << NO_STRACE;
    }
    struct SyncCase {
        std::string name;
        std::string target;
        std::vector<std::string> calls;
    };
    const std::vector<SyncCase> cases = {
        {"replacing a file",
         "out.mid",
         {"fsync unnamed", "link unnamed .tracmeld-1", "rename .tracmeld-1 out.mid", "fsync ."}},
        {"converting in place",
         "in.mid",
         {"fsync unnamed", "link unnamed .tracmeld-1", "rename .tracmeld-1 in.mid", "fsync ."}},
        {"through a symbolic link",
         "link.mid",
         {"fsync unnamed", "link unnamed real/.tracmeld-1",
          "rename real/.tracmeld-1 real/target.mid", "fsync real"}},
        {"a new file", "new.mid", {"link unnamed new.mid"}},
        {"a device", "/dev/null", {}},
    };
    for (const SyncCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        write_file(dir.file("in.mid"), TWO_TRACKS);
        write_file(dir.file("out.mid"), OLD);
        fs::create_directory(dir.file("real"));
        write_file(dir.file("real/target.mid"), OLD);
        fs::create_symlink("real/target.mid", dir.file("link.mid"));
        const TempDir logs;
        RunOptions options;
        options.wrapper = strace_command(logs.file("strace.log"));
        const ToolRun run = run_tool({"in.mid", c.target}, dir.path(), options);
        EXPECT_EQ(run.status, 0);
        const std::string trace = read_text(logs.file("strace.log"));
        EXPECT_EQ(sync_calls(trace, dir.path()), c.calls) << trace;
    }
}

} // namespace

namespace
{

TEST(Save, ModeThatCannotBeSetFailsTheSave)
{
    // A replacement that would not keep the target's permission bits is not
    // made: the target stays as it was and nothing is left behind.
    if (STRACE.empty()) {
        GTEST_SKIP() << NO_STRACE;
    }
    const TempDir dir;
    write_file(dir.file("in.mid"), TWO_TRACKS);
    write_file(dir.file("out.mid"), OLD);
    const TempDir logs;
    RunOptions options;
    options.wrapper = strace_command(logs.file("strace.log"), "fchmod:error=EPERM");
    const ToolRun run = run_tool({"in.mid", "out.mid"}, dir.path(), options);
    EXPECT_EQ(run.console, BANNER + DONE + "Save Error\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir.file("out.mid")), OLD);
    EXPECT_EQ(other_files(dir.path(), {"in.mid", "out.mid"}), std::vector<std::string>{});
}

} // namespace

namespace
{

TEST(Save, WithoutProcAnUnprivilegedSaveGoesThroughANamedTemporary)
{
    // Without /proc an unprivileged user cannot link a file that has no name,
    // so the save takes a named temporary file instead: the same bytes, the
    // same permission bits, nothing left behind.
    if (geteuid() != 0 || !fs::exists("/usr/bin/unshare")) {
        GTEST_SKIP() << "needs root and unshare, to take /proc away from an unprivileged run";
    }
    if (TRACMELD_SANITIZED) {
        GTEST_SKIP() << "the sanitizers' runtime reads its options from /proc";
    }
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing" : "a new file");
        const TempDir dir;
        write_file(dir.file("in.mid"), TWO_TRACKS);
        if (replacing) {
            write_file(dir.file("out.mid"), OLD);
            ASSERT_EQ(chmod(dir.file("out.mid").c_str(), 0640), 0);
        }
        for (const char* name : {"", "in.mid", "out.mid"}) {
            const fs::path path = *name != '\0' ? dir.file(name) : dir.path();
            if (fs::exists(path)) {
                ASSERT_EQ(lchown(path.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0);
            }
        }
        RunOptions options;
        options.wrapper = {"/usr/bin/unshare",
                           "--mount",
                           "--propagation",
                           "private",
                           "sh",
                           "-c",
                           "umount -l /proc && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" exec "
                           "setpriv --reuid=" +
                               std::to_string(UNPRIVILEGED_ID) + " --regid=" +
                               std::to_string(UNPRIVILEGED_ID) + " --clear-groups \"$@\"",
                           "sh"};
        const ToolRun run = run_tool({"in.mid", "out.mid"}, dir.path(), options);
        EXPECT_EQ(run.console, BANNER + DONE);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(read_file(dir.file("out.mid")), MERGED);
        if (replacing) {
            EXPECT_EQ(fs::status(dir.file("out.mid")).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
        EXPECT_EQ(other_files(dir.path(), {"in.mid", "out.mid"}), std::vector<std::string>{});
    }
}

} // namespace
