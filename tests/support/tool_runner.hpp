// SPDX-License-Identifier: MIT
// Running the built tracmeld binary in a temporary folder.
#pragma once

#include "support/smf_bytes.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct ToolRun {
    std::string console; // every byte the tool wrote to standard output
    std::string errors;  // every byte it (or a wrapper) wrote to standard error
    int status = -1;     // exit status, or -1 when a signal ended it
    int signal = 0;      // the signal that ended it, 0 if it exited
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path file(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// The user and group an unprivileged run takes when the tests run as root.
constexpr unsigned UNPRIVILEGED_ID = 65534; // nobody, nogroup

struct RunOptions {
    // Above 0: caps the size of every file the tool writes, so that its writes
    // fail beyond it (SIGXFSZ at its default, as a shell leaves it).
    unsigned long file_size_limit = 0;
    // Run as UNPRIVILEGED_ID with no supplementary groups when the tests run
    // as root, so that permissions are checked as for any user; the run fails
    // (status 125) when they cannot be dropped. Others run as themselves.
    bool unprivileged = false;
    // A program and its arguments that run the tool's command line, e.g. strace.
    std::vector<std::string> wrapper;
    // Signals the tool starts with ignored, as under nohup.
    std::vector<int> ignored_signals;
};

// Runs the tool with args (argv[1] on) in folder cwd and collects its output.
// SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGUSR1, SIGALRM and SIGXFSZ
// reach it with their default action, and it dumps no core.
ToolRun run_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 const RunOptions& options);

inline ToolRun run_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                        unsigned long file_size_limit = 0)
{
    RunOptions options;
    options.file_size_limit = file_size_limit;
    return run_tool(args, cwd, options);
}

void write_file(const std::filesystem::path& path, const Bytes& bytes);
std::optional<Bytes> read_file(const std::filesystem::path& path);

// The console bytes every run starts with.
inline const std::string BANNER =
    "Tracmeld V1.1\nSMF format 1 to format 0 converter, by the tracmeld developers\r\n\r\n\n";
// The failure line with its leading empty line; it ends in "conversion failed"
// in Shift_JIS.
inline const std::string FAILURE = "\n!SMF Format type 1->0 "
                                   "\x83\x52\x83\x93\x83\x6F\x81\x5B\x83\x67\x8E\xB8\x94\x73\n";
