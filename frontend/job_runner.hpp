// SPDX-License-Identifier: MIT
// The job runner of the front ends that convert many files (tracmeld-batch,
// the Python module's convert_files): entries 0 to count - 1, each taken once,
// in order, by the next free worker thread, each thread with state of its own
// kept from entry to entry; no entry is started once stop is set.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

// One worker thread's share of a job.
class JobWorker
{
  public:
    JobWorker() = default;
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;
    virtual ~JobWorker() = default;
    virtual void run(size_t index) = 0;
};

struct JobPlan {
    size_t count = 0;
    unsigned threads = 1; // worker threads wanted; fewer when the system has no more
    // Makes a worker's state, on its own thread.
    std::function<std::unique_ptr<JobWorker>()> make_worker;
    // Called on the calling thread again and again while workers run; it
    // waits a while itself (at most until wake is called) so the caller can
    // tell of progress or look for signals.
    std::function<void()> tick;
    // Called on a worker's thread when it has no more entries to take.
    std::function<void()> wake;
};

// Runs the job and returns once every worker has ended: every entry done, or
// stop set and the entries in progress done. When no thread can be started,
// the calling thread does the work itself.
void run_job(const JobPlan& plan, const std::atomic<int>& stop);
