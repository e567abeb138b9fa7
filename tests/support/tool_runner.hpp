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

// Runs the tool with args (argv[1] on) in folder cwd and collects its output.
// A file_size_limit above 0 caps the size of every file the tool writes, so
// that its writes fail beyond it.
ToolRun run_tool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                 unsigned long file_size_limit = 0);

void write_file(const std::filesystem::path& path, const Bytes& bytes);
std::optional<Bytes> read_file(const std::filesystem::path& path);

// The console bytes every run starts with.
inline const std::string BANNER =
    "Tracmeld V1.1\nSMF format 1 to format 0 converter, by the tracmeld developers\r\n\r\n\n";
// The failure line with its leading empty line; it ends in "conversion failed"
// in Shift_JIS.
inline const std::string FAILURE = "\n!SMF Format type 1->0 "
                                   "\x83\x52\x83\x93\x83\x6F\x81\x5B\x83\x67\x8E\xB8\x94\x73\n";
