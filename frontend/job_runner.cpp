// SPDX-License-Identifier: MIT
#include "frontend/job_runner.hpp"

#include <system_error>
#include <thread>
#include <vector>

namespace
{

// The shared counter hands each index to one thread without a lock. stop is looked at before an
// index is taken, so a taken entry is always run.
void take_entries(const JobPlan& plan, const std::atomic<int>& stop, std::atomic<size_t>& next)
{
    const std::unique_ptr<JobWorker> worker = plan.make_worker();
    while (stop.load() == 0) {
        const size_t index = next.fetch_add(1);
        if (index >= plan.count) {
            break;
        }
        worker->run(index);
    }
}

} // namespace

void run_job(const JobPlan& plan, const std::atomic<int>& stop)
{
    std::atomic<size_t> next{0};
    std::atomic<unsigned> running{0};
    std::vector<std::thread> threads;
    const unsigned wanted =
        plan.count < plan.threads ? static_cast<unsigned>(plan.count) : plan.threads;
    for (unsigned i = 0; i < wanted; ++i) {
        // Counted before it starts: it may be done before the next starts.
        running.fetch_add(1);
        try {
            threads.emplace_back([&plan, &stop, &next, &running] {
                take_entries(plan, stop, next);
                // Lowered before wake, so that a tick ended by wake finds the new count in the
                // loop below.
                running.fetch_sub(1);
                plan.wake();
            });
        } catch (const std::system_error&) {
            running.fetch_sub(1);
            break; // the threads there are do the work
        }
    }
    // Without a thread the calling thread takes the entries here, with neither tick nor wake
    // called.
    if (threads.empty() && plan.count != 0) {
        take_entries(plan, stop, next);
    }
    while (running.load() != 0) {
        plan.tick();
    }
    // A worker may still be in wake once running is 0; joining keeps the locals it refers to alive
    // until it ends.
    for (std::thread& thread : threads) {
        thread.join();
    }
}
