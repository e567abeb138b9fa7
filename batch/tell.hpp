// SPDX-License-Identifier: MIT
// What tracmeld-batch tells of each file of a run: its report line, its
// console line when it was not converted, its count; and a dry run's listing.
#pragma once

#include "batch/console.hpp"
#include "batch/options.hpp"
#include "frontend/result.hpp"
#include "frontend/tree_job.hpp"
#include "frontend/walk.hpp"

#include <atomic>
#include <mutex>
#include <string>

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

// Where a run tells of its files, shared by the workers.
struct Teller {
    const Options* options = nullptr;
    Tally tally;
    Console* console = nullptr;
    ReportFile* report = nullptr; // null without --report
};

// Reports and counts a finished entry: its report line, and a console line
// when it was refused, failed or passed over for a reason.
void tell(Teller& teller, const Entry& entry, const FileResult& result);

// What a dry run tells for one entry: listed, skipped or failed. Prints the
// lines of the run (a listed path on standard output) as a worker does.
void list_entry(Job& job, Teller& teller, const Entry& entry);
