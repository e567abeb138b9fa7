// SPDX-License-Identifier: MIT
#include "batch/console.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{

// Keeps the counts of a run and writes its messages and progress bar to standard error. Workers
// add results to atomic counters without a lock, while screen output goes through one mutex that
// also guards whether a bar is showing. The text functions only read the counters and build
// strings, so they need no lock.
constexpr unsigned DEFAULT_WIDTH = 80;
constexpr unsigned BAR_CELLS = 20;
constexpr const char* ERASE_LINE = "\r\x1b[K";

unsigned terminal_width()
{
    winsize size{};
    // A width of 0 or 1 is not believed: draw_bar subtracts one column, which would leave nothing
    // or wrap around.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
        return size.ws_col;
    }
    return DEFAULT_WIDTH;
}

std::string clock_text(double seconds)
{
    // Rounds before choosing the form, so 3599.6 becomes 3600 and prints as "1:00:00", not
    // "60:00"; 125.4 prints as "2:05".
    const auto whole = static_cast<unsigned long>(std::lround(seconds));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lu:%02lu", whole / 60, whole % 60);
    }
    return text;
}

} // namespace

void Tally::add(const FileResult& result)
{
    outcomes[static_cast<int>(result.outcome)].fetch_add(1);
    input_bytes.fetch_add(result.input_bytes);
    // Raised last, while bar_text reads it first, so the failures shown cover at least the files
    // counted as done.
    done.fetch_add(1);
}

uint64_t Tally::count(FileOutcome outcome) const
{
    return outcomes[static_cast<int>(outcome)].load();
}

// Callers hold mutex_, because a partial write continues in a further call and another thread's
// text could get in between.
void Console::write_all(const std::string& text)
{
    const char* pos = text.data();
    size_t remaining = text.size();
    while (remaining != 0) {
        const ssize_t written = write(STDERR_FILENO, pos, remaining);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return; // standard error is gone: nothing left to tell it
        }
        pos += written;
        remaining -= static_cast<size_t>(written);
    }
}

void Console::line(const std::string& text)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    write_all((bar_shown_ ? ERASE_LINE : "") + text + "\n");
    bar_shown_ = false;
}

void Console::draw_bar(const Tally& tally, uint64_t total, double seconds)
{
    if (!show_bar_) {
        return;
    }
    // One column stays free: a line that fills the width would wrap on some terminals.
    const std::string text = bar_text(tally, total, seconds, terminal_width() - 1);
    const std::lock_guard<std::mutex> lock(mutex_);
    write_all(ERASE_LINE + text);
    bar_shown_ = true;
}

void Console::clear_bar()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (bar_shown_) {
        write_all(ERASE_LINE);
        bar_shown_ = false;
    }
}

std::string bar_text(const Tally& tally, uint64_t total, double seconds, unsigned width)
{
    const uint64_t done = tally.done.load();
    const uint64_t failures = tally.count(FileOutcome::refused) + tally.count(FileOutcome::failed);
    const double rate =
        seconds > 0 ? static_cast<double>(tally.input_bytes.load()) / seconds / 1e6 : 0.0;
    std::string left = "-:--";
    if (done != 0 && seconds > 0) {
        // Assumes the remaining files take as long as the finished ones on average: 30 of 120 done
        // in 10 s gives 10 * 90 / 30, shown as "0:30".
        left = clock_text(seconds * static_cast<double>(total - done) / static_cast<double>(done));
    }
    char figures[160];
    std::snprintf(figures, sizeof figures, "%llu/%llu files  %.1f MB/s  %llu failed  %s left",
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                  rate, static_cast<unsigned long long>(failures), left.c_str());
    std::string text = figures;
    // The 4 are the brackets and two spaces, so with 79 columns the bar appears for figures of up
    // to 55 characters; otherwise the figures stand alone.
    if (text.size() + BAR_CELLS + 4 <= width) {
        // Rounds down, so the bar fills only at the end: 50 of 200 gives 5 cells. This needs done
        // <= total, or the count of blanks below would wrap.
        const uint64_t cells = total == 0 ? BAR_CELLS : done * BAR_CELLS / total;
        std::string bar = "[";
        bar.append(cells, '#');
        bar.append(BAR_CELLS - cells, ' ');
        text = bar + "]  " + text;
    }
    if (text.size() > width) {
        text.resize(width);
    }
    return text;
}

std::string summary_text(const Tally& tally, uint64_t total, double seconds, bool dry_run,
                         bool in_place)
{
    const auto count = [&](FileOutcome outcome) { return std::to_string(tally.count(outcome)); };
    // The total is the caller's, not a sum of the counts, so after a stopped run the counts can
    // add up to less.
    const std::string files = std::to_string(total) + (total == 1 ? " file: " : " files: ");
    // Only in place can a file be left unchanged.
    const std::string unchanged = in_place ? count(FileOutcome::unchanged) + " unchanged, " : "";
    if (dry_run) {
        return files + count(FileOutcome::listed) + " to convert, " + unchanged +
               count(FileOutcome::failed) + " failed, " + count(FileOutcome::skipped) + " skipped";
    }
    char time[64];
    std::snprintf(time, sizeof time, " in %.2f s", seconds);
    return files + count(FileOutcome::merged) + " merged, " + count(FileOutcome::copied) +
           " copied, " + unchanged + count(FileOutcome::refused) + " refused, " +
           count(FileOutcome::failed) + " failed, " + count(FileOutcome::skipped) + " skipped" +
           time;
}
