// SPDX-License-Identifier: MIT
// tracmeld-batch: converts every MIDI file below a folder into a mirrored tree
// of format 0 files, many files at once, in one process.
#include "batch/console.hpp"
#include "batch/options.hpp"
#include "batch/tell.hpp"
#include "frontend/tree_job.hpp"
#include "frontend/tree_paths.hpp"
#include "frontend/walk.hpp"
#include "tracmeld/tracmeld.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int STATUS_DONE = 0;
constexpr int STATUS_SOME_FAILED = 1;
constexpr int STATUS_CANNOT_START = 2;
constexpr int BAR_INTERVAL_MS = 100;

// The first SIGINT or SIGTERM stops the run after the files in progress; a
// second one ends the process at once.
std::atomic<int> g_stop_signal{0};
std::atomic<int> g_signal_count{0};
// The write end of the pipe that wakes the main thread.
std::atomic<int> g_wake_fd{-1};

static_assert(std::atomic<int>::is_always_lock_free, "the flags are set in a signal handler");

extern "C" void on_stop_signal(int signal_number)
{
    const int saved_errno = errno;
    if (g_signal_count.fetch_add(1) == 0) {
        g_stop_signal.store(signal_number);
        const char wake = 0;
        if (write(g_wake_fd.load(), &wake, 1) < 0) {
            // A full pipe already wakes the main thread.
        }
        errno = saved_errno;
        return;
    }
    tracmeld_end_saves();
    _exit(128 + signal_number);
}

void wake_main_thread()
{
    const char wake = 1;
    if (write(g_wake_fd.load(), &wake, 1) < 0) {
        // A full pipe already wakes the main thread.
    }
}

// SIGINT and SIGTERM stop the run; the other signals that end a process end
// it with the library's cleanup. A signal the process was started ignoring
// stays ignored. A file beyond the size limit fails alone instead of ending
// the run.
int install_signal_handlers()
{
    return tracmeld_install_signal_policy(TRACMELD_SIGNALS_IGNORE_XFSZ, on_stop_signal);
}

// Blocks SIGINT and SIGTERM; before gets the mask they were blocked in.
int block_stop_signals(sigset_t& before)
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    return pthread_sigmask(SIG_BLOCK, &stops, &before);
}

const char* signal_name(int signal_number)
{
    return signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "a signal";
}

unsigned core_count()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&cores));
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

int cannot_start(const std::string& what, const std::string& path, int error)
{
    std::fprintf(stderr, "tracmeld-batch: %s '%s': %s\n", what.c_str(), path.c_str(),
                 std::strerror(error));
    return STATUS_CANNOT_START;
}

// The list of entries: the paths of --files-from, or the tree below SRC. A
// FIFO is opened without waiting for its writer, so that a stop ends the wait.
int list_entries(const Options& options, int source_fd, std::vector<Entry>& entries, int wake_fd,
                 const sigset_t* wait_mask)
{
    if (!options.has_files_from) {
        list_tree(source_fd, entries, g_stop_signal);
        return 0;
    }
    const bool from_stdin = options.files_from == "-";
    const int fd = from_stdin ? STDIN_FILENO
                              : open(options.files_from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 ||
        list_paths(fd, options.null_separated, entries, wake_fd, wait_mask, g_stop_signal) != 0) {
        return cannot_start("cannot read the list", options.files_from, errno);
    }
    if (!from_stdin) {
        close(fd);
    }
    return 0;
}

// Runs the workers and, meanwhile, draws the bar and tells of a stop.
void convert_all(Job& job, const Tally& tally, unsigned jobs, Console& console, bool quiet,
                 std::chrono::steady_clock::time_point start, int wake_fd)
{
    const size_t total = job.entries->size();
    bool told_stop = false;
    JobPlan plan;
    plan.count = total;
    plan.threads = jobs;
    plan.make_worker = [&job] { return make_worker(job); };
    plan.wake = wake_main_thread;
    plan.tick = [&] {
        pollfd wait_for{wake_fd, POLLIN, 0};
        if (poll(&wait_for, 1, BAR_INTERVAL_MS) > 0) {
            char drained[64];
            while (read(wake_fd, drained, sizeof drained) > 0) {
            }
        }
        const int stop = g_stop_signal.load();
        if (stop != 0 && !told_stop && !quiet) {
            console.line(std::string("tracmeld-batch: stopping on ") + signal_name(stop) +
                         " once the files in progress are done; a second signal stops at once");
            told_stop = true;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        console.draw_bar(tally, total, seconds);
    };
    run_job(plan, g_stop_signal);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    switch (parse_options(argc, argv, options)) {
    case ParseResult::run:
        break;
    case ParseResult::done:
        return std::fflush(stdout) == 0 ? STATUS_DONE : STATUS_CANNOT_START;
    case ParseResult::usage_error:
        return STATUS_CANNOT_START;
    }
    const auto start = std::chrono::steady_clock::now();
    // While --files-from is read, the stop signals are let in only inside the
    // wait for the list (ppoll sets the mask atomically). One taken just
    // before that wait, whose handler a runtime may put off until after it
    // (ThreadSanitizer's does), would leave the wait with no wake-up. No
    // thread is started before the list is read.
    sigset_t outside_list{};
    const bool stops_held = options.has_files_from && block_stop_signals(outside_list) == 0;
    if (install_signal_handlers() != 0) {
        std::fprintf(stderr, "tracmeld-batch: cannot install the signal handlers: %s\n",
                     std::strerror(errno));
        return STATUS_CANNOT_START;
    }

    const std::string source = without_trailing_slashes(options.source);
    const std::string target = without_trailing_slashes(options.target);
    TreeFolders folders;
    switch (open_tree(source, target, options.dry_run, folders)) {
    case TreeOpening::opened:
        break;
    case TreeOpening::source_unreadable:
        return cannot_start("cannot read SRC", options.source, folders.error);
    case TreeOpening::target_inside:
        print_usage_error("DST '" + options.target + "' lies inside SRC '" + options.source +
                          "'; choose a folder outside it, or SRC itself to convert in place");
        return STATUS_CANNOT_START;
    case TreeOpening::source_inside:
        print_usage_error("SRC '" + options.source + "' lies inside DST '" + options.target +
                          "'; choose a DST outside it, or SRC itself to convert in place");
        return STATUS_CANNOT_START;
    case TreeOpening::target_not_made:
        return cannot_start("cannot make DST", options.target, folders.error);
    case TreeOpening::target_not_writable:
        return cannot_start("cannot write into DST", options.target, folders.error);
    }
    const int source_fd = folders.source_fd;
    const int target_fd = folders.target_fd;
    const bool in_place = folders.in_place;
    int report_fd = -1;
    if (options.has_report && !options.dry_run) {
        report_fd = options.report == "-" ? STDOUT_FILENO
                                          : open(options.report.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (report_fd < 0) {
            return cannot_start("cannot write the report", options.report, errno);
        }
    }
    std::vector<Entry> entries;
    // Made before the list is read: a stop wakes the reading of --files-from too.
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake[0] = wake[1] = -1;
    }
    g_wake_fd.store(wake[1]);
    const int listed =
        list_entries(options, source_fd, entries, wake[0], stops_held ? &outside_list : nullptr);
    if (stops_held) {
        pthread_sigmask(SIG_SETMASK, &outside_list, nullptr);
    }
    if (listed != 0) {
        return listed;
    }

    Console console(!options.quiet && isatty(STDERR_FILENO) != 0);
    ReportFile report(report_fd);
    Teller teller;
    teller.options = &options;
    teller.console = &console;
    teller.report = report_fd >= 0 ? &report : nullptr;
    Job job;
    job.flags = options.flags;
    job.update = options.update;
    job.source_fd = source_fd;
    job.target_fd = target_fd;
    job.in_place = in_place;
    job.paths_listed = options.has_files_from;
    job.target_folders.sweep = !options.dry_run;
    job.source_folders.sweep = in_place && !options.dry_run;
    job.entries = &entries;
    job.told = [&teller, &entries](size_t index, const FileResult& result) {
        tell(teller, entries[index], result);
    };
    if (options.dry_run) {
        for (const Entry& entry : entries) {
            if (g_stop_signal.load() != 0) {
                break;
            }
            list_entry(job, teller, entry);
        }
    } else if (g_stop_signal.load() == 0) {
        convert_all(job, teller.tally, options.jobs != 0 ? options.jobs : core_count(), console,
                    options.quiet, start, wake[0]);
    }
    const int stop = g_stop_signal.load();
    if (stop != 0) {
        tracmeld_remove_save_temporaries();
    }
    console.clear_bar();

    int status = STATUS_DONE;
    if (teller.tally.count(FileOutcome::refused) != 0 ||
        teller.tally.count(FileOutcome::failed) != 0) {
        status = STATUS_SOME_FAILED;
    }
    if (report.error() != 0) {
        console.line(std::string("tracmeld-batch: the report could not be written: ") +
                     std::strerror(report.error()));
        status = STATUS_SOME_FAILED;
    }
    if (report_fd > STDOUT_FILENO && close(report_fd) != 0) {
        console.line(std::string("tracmeld-batch: the report could not be written: ") +
                     std::strerror(errno));
        status = STATUS_SOME_FAILED;
    }
    if (std::fflush(stdout) != 0) {
        status = STATUS_SOME_FAILED;
    }
    if (!options.quiet) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string summary =
            summary_text(teller.tally, entries.size(), seconds, options.dry_run, in_place);
        if (stop != 0) {
            summary += std::string("; stopped by ") + signal_name(stop) + ", " +
                       std::to_string(entries.size() - teller.tally.done.load()) + " not started";
        }
        console.line(summary);
    }
    return stop != 0 ? 128 + stop : status;
}
