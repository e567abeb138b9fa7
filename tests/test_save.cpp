// SPDX-License-Identifier: MIT
// Saving: where the output goes, and that a failed save damages nothing.
#include "support/run_case.hpp"
#include "support/tool_runner.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

const Bytes TWO_TRACKS = smf(1, {hex("00 90 3C 64 10 80 3C 40 00 FF 2F 00"), hex("00 FF 2F 00")});
const Bytes MERGED = format0_file(hex("00 90 3C 64 10 80 3C 40 00 FF 2F 00"));
const std::string DONE = done_line(34);
const Bytes OLD = hex("01 02 03");

mode_t permission_bits(const fs::path& path)
{
    struct stat status {
    };
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}

// Names in the folder other than the ones given: left-over temporary files.
std::vector<std::string> other_files(const TempDir& dir, const std::vector<std::string>& known)
{
    std::vector<std::string> others;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            others.push_back(name);
        }
    }
    return others;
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
    EXPECT_TRUE(other_files(dir, {"song.mid"}).empty());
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
    EXPECT_TRUE(other_files(dir, {"song.mid"}).empty());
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

TEST(Save, ReadOnlyTargetIsRefused)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may write any file";
    }
    const TempDir dir;
    write_file(dir.file("in.mid"), TWO_TRACKS);
    write_file(dir.file("out.mid"), OLD);
    ASSERT_EQ(chmod(dir.file("out.mid").c_str(), 0444), 0);
    const ToolRun run = run_tool({"in.mid", "out.mid"}, dir.path());
    EXPECT_EQ(run.console, BANNER + DONE + "Save Error\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(dir.file("out.mid")), OLD);
}

} // namespace
