// SPDX-License-Identifier: MIT
// Converting the files of a run, one worker thread per job, each with its own
// converter and input buffer kept from file to file.
#pragma once

#include "batch/console.hpp"
#include "batch/options.hpp"
#include "batch/result.hpp"
#include "batch/walk.hpp"
#include "frontend/job_runner.hpp"
#include "frontend/save_lanes.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The report file, written a whole line at a time, so that it holds every
// file finished so far even when the process is ended at once.
class ReportFile
{
  public:
    explicit ReportFile(int fd) : fd_(fd) {}
    void write_line(const std::string& line);
    // The first errno of a failed write, or 0.
    int error() const { return error_.load(); }

  private:
    std::mutex mutex_;
    int fd_;
    std::atomic<int> error_{0};
};

// A folder of SRC or DST, held open while entries in it are converted.
struct Folder {
    explicit Folder(int descriptor) : fd(descriptor) {}
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();
    const int fd;
};

// The folders of a tree opened so far, each opened once from the tree's own
// descriptor, never through a link, and kept open for the entries in it.
class FolderCache
{
  public:
    // Set for folders written into: each is cleared, when first opened, of
    // the temporary files that killed runs left there.
    bool sweep = false;

    // The folder relative below root_fd, made first where missing with make;
    // null with errno set when it can't be opened (ELOOP for a link in the way).
    std::shared_ptr<const Folder> open(int root_fd, const std::string& relative, bool make);

  private:
    // Folders in use stay open through their holders when the cache lets go.
    static constexpr size_t KEPT = 256;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const Folder>> open_;
};

// What the workers of a run share.
struct Job {
    const Options* options = nullptr;
    int source_fd = -1; // SRC and DST, opened once; the same folder in place
    int target_fd = -1; // -1 in a dry run whose DST does not exist
    bool in_place = false;
    const std::vector<Entry>* entries = nullptr;
    std::atomic<size_t> next{0}; // the first entry no worker has taken
    Tally tally;
    Console* console = nullptr;
    ReportFile* report = nullptr; // null without --report
    FolderCache source_folders;
    FolderCache target_folders;
    SaveLanes lanes;
};

// A worker thread's converter and input buffer, kept from entry to entry:
// it converts, saves, reports and counts each entry it is given.
std::unique_ptr<JobWorker> make_worker(Job& job);

// What a dry run tells for one entry: listed, skipped or failed. Prints the
// lines of the run (a listed path on standard output) as run_worker does.
void list_entry(Job& job, const Entry& entry);
