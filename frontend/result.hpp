// SPDX-License-Identifier: MIT
// What happened to one file of a run.
#pragma once

#include "tracmeld/tracmeld.h"

#include <cstdint>
#include <string>

enum class FileOutcome {
    merged,
    copied,
    unchanged, // in place, its output would be its own bytes: left as it is
    refused,
    failed,
    skipped,
    listed // a dry run found it to convert
};

constexpr int OUTCOME_COUNT = 7;

struct FileResult {
    FileOutcome outcome = FileOutcome::failed;
    std::string reason; // empty when there is none
    uint64_t input_bytes = 0;
    uint64_t output_bytes = 0;
    bool converted = false; // report holds what the library told
    tracmeld_report report{};
};

// "merged", "copied", "unchanged", "refused", "failed", "skipped" or "listed".
const char* outcome_name(FileOutcome outcome);

// The words for a conversion that was refused or failed: the library's reason
// text, and the number of the track it is about, e.g.
// "track chunk missing or not "MTrk" (track 3)".
std::string conversion_reason(const tracmeld_report& report);

// One JSON object on one line, ending in a line feed: path, outcome,
// input_bytes, output_bytes, reason, and what the merge passed over.
std::string report_line(const std::string& path, const FileResult& result);
