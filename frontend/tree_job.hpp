// SPDX-License-Identifier: MIT
// Converting the files of a tree (tracmeld-batch, the Python module's
// convert_tree), one worker thread per job, each with its own converter and
// input buffer kept from file to file.
#pragma once

#include "frontend/job_runner.hpp"
#include "frontend/result.hpp"
#include "frontend/save_lanes.hpp"
#include "frontend/walk.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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
    unsigned flags = 0;  // TRACMELD_RUNNING_STATUS, TRACMELD_NOTE_OFF_AS_ON
    bool update = false; // as cp -u: an output not older than its input is left
    int source_fd = -1;  // SRC and DST, opened once; the same folder in place
    int target_fd = -1;  // -1 in a dry run whose DST does not exist
    bool in_place = false;
    bool paths_listed = false; // entries from a list of paths, not from the walk
    const std::vector<Entry>* entries = nullptr;
    // Called once for each entry done, by its index in entries, on the thread
    // that finished it: the front end tells of it and counts it.
    std::function<void(size_t index, const FileResult& result)> told;
    FolderCache source_folders;
    FolderCache target_folders;
    SaveLanes lanes;
};

// A worker thread's converter and input buffer, kept from entry to entry:
// it converts, saves, reports and counts each entry it is given.
std::unique_ptr<JobWorker> make_worker(Job& job);

// What a dry run finds for one entry: listed, skipped or failed; nothing is
// read or written.
FileResult look_at_entry(Job& job, const Entry& entry);
