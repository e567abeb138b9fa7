// SPDX-License-Identifier: MIT
#include "batch/tell.hpp"

#include "frontend/text.hpp"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

// Passes the outcome of each entry on to the report file, the console and the tally. list_entry
// looks at an entry, prints its path when it is listed and hands the result to tell, which does
// the rest. write_line holds the mutex until its line is out, so lines from different threads do
// not mix. After the first failed write it writes nothing more.
void ReportFile::write_line(const std::string& line)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const char* pos = line.data();
    size_t remaining = line.size();
    while (remaining != 0 && error_.load() == 0) {
        const ssize_t written = write(fd_, pos, remaining);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that takes 0 bytes sets no errno, so EIO stands in: error_ must become
            // nonzero for later calls to stop at once.
            error_.store(written < 0 ? errno : EIO);
            return;
        }
        pos += written;
        remaining -= static_cast<size_t>(written);
    }
}

void tell(Teller& teller, const Entry& entry, const FileResult& result)
{
    if (teller.report != nullptr && result.outcome != FileOutcome::listed) {
        teller.report->write_line(report_line(entry.path, result));
    }
    if (!result.reason.empty()) {
        teller.console->line("tracmeld-batch: " + printable_path(entry.path) + ": " +
                             outcome_name(result.outcome) + ": " + result.reason);
    }
    teller.tally.add(result);
}

void list_entry(Job& job, Teller& teller, const Entry& entry)
{
    const FileResult result = look_at_entry(job, entry);
    if (result.outcome == FileOutcome::listed) {
        // A list of lines gets the names as the console lines give them, so
        // that none breaks its line; a NUL-separated one the bytes themselves.
        const bool null_separated = teller.options->null_separated;
        const std::string shown = null_separated ? entry.path : printable_path(entry.path);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        std::fputc(null_separated ? '\0' : '\n', stdout);
    }
    tell(teller, entry, result);
}
