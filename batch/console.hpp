// SPDX-License-Identifier: MIT
// Standard error of a run: the progress bar, a line per file that was not
// converted, and the summary. Lines from many threads never mix.
#pragma once

#include "frontend/result.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// Counts of a run, updated by every worker as each file is done.
struct Tally {
    std::atomic<uint64_t> outcomes[OUTCOME_COUNT] = {};
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> input_bytes{0};

    void add(const FileResult& result);
    uint64_t count(FileOutcome outcome) const;
};

class Console
{
  public:
    // With show_bar, the bar is drawn on standard error (a terminal).
    explicit Console(bool show_bar) : show_bar_(show_bar) {}

    // Writes text and a line feed; a bar on the screen is taken away first and
    // drawn again at the next draw_bar.
    void line(const std::string& text);

    // Draws the bar over the last one, cut to the terminal's width so that it
    // never wraps.
    void draw_bar(const Tally& tally, uint64_t total, double seconds);

    // Takes the bar away, leaving the cursor at the start of its line.
    void clear_bar();

  private:
    void write_all(const std::string& text);

    std::mutex mutex_;
    bool show_bar_;
    bool bar_shown_ = false;
};

// The bar's text: a bar of done files, "N/TOTAL files", MB/s of input, the
// failures so far and the time left, in at most width columns.
std::string bar_text(const Tally& tally, uint64_t total, double seconds, unsigned width);

// "N files: A merged, B copied, C refused, D failed, E skipped in T s"; after
// a dry run "N files: A to convert, D failed, E skipped"; "1 file: " for one.
// In place "U unchanged, " follows the copied (after a dry run, the to convert).
std::string summary_text(const Tally& tally, uint64_t total, double seconds, bool dry_run,
                         bool in_place);
