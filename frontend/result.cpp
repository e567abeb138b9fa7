// SPDX-License-Identifier: MIT
#include "frontend/result.hpp"

#include "frontend/text.hpp"

namespace
{

// Tracks that ended otherwise than at End of Track or had bytes passed over.
void append_passed_over(std::string& out, const tracmeld_report& report)
{
    out += '[';
    bool first = true;
    // When no merge ran the list stays empty, "[]". The loop is held both to the size of the
    // tracks array and to the tracks the report counts.
    for (uint32_t track = 0; report.merge_ran != 0 && track < TRACMELD_MAX_TRACKS; ++track) {
        if (track >= report.track_count) {
            break;
        }
        const tracmeld_track_report& entry = report.tracks[track];
        if (entry.ending == TRACMELD_TRACK_END_OF_TRACK && entry.bytes_passed_over == 0) {
            continue;
        }
        // first is cleared only by a track that is written, so the commas stay right when the
        // leading tracks are passed by.
        out += first ? "" : ",";
        first = false;
        // Tracks are numbered from 1 here: the entry at index 2 is written as track 3.
        out += "{\"track\":" + std::to_string(track + 1) + ",\"ending\":\"" +
               tracmeld_track_ending_name(entry.ending) +
               "\",\"bytes_passed_over\":" + std::to_string(entry.bytes_passed_over) + "}";
    }
    out += ']';
}

} // namespace

// The switch has no default, so a compiler that warns of unhandled enum values can point out a new
// outcome; listed leaves it for the return at the end, which also gives every path a value.
const char* outcome_name(FileOutcome outcome)
{
    // The library's outcomes in its words, the run's own beside them.
    switch (outcome) {
    case FileOutcome::merged:
        return tracmeld_outcome_name(TRACMELD_MERGED);
    case FileOutcome::copied:
        return tracmeld_outcome_name(TRACMELD_COPIED);
    case FileOutcome::unchanged:
        return "unchanged";
    case FileOutcome::refused:
        return tracmeld_outcome_name(TRACMELD_REFUSED);
    case FileOutcome::failed:
        return tracmeld_outcome_name(TRACMELD_FAILED);
    case FileOutcome::skipped:
        return "skipped";
    case FileOutcome::listed:
        break;
    }
    return "listed";
}

std::string conversion_reason(const tracmeld_report& report)
{
    return reason_words(report);
}

// The line is put together by hand in a fixed order of keys. The path and the reason go through
// append_json_string, since they may hold quotes or other characters that JSON wants escaped; the
// other values are numbers, null or fixed words.
std::string report_line(const std::string& path, const FileResult& result)
{
    std::string out = "{\"path\":\"";
    append_json_string(out, path);
    out += "\",\"outcome\":\"";
    out += outcome_name(result.outcome);
    out += "\",\"input_bytes\":" + std::to_string(result.input_bytes);
    out += ",\"output_bytes\":" + std::to_string(result.output_bytes);
    out += ",\"reason\":";
    if (result.reason.empty()) {
        out += "null";
    } else {
        out += '"';
        append_json_string(out, result.reason);
        out += '"';
    }
    out += ",\"bytes_after_tracks\":";
    // Without a library report both keys are still written, as null, which keeps "not known" apart
    // from 0 and from "[]", the values of a conversion that passed nothing over.
    if (result.converted) {
        out += std::to_string(result.report.bytes_after_tracks);
        out += ",\"tracks_passed_over\":";
        append_passed_over(out, result.report);
    } else {
        out += "null,\"tracks_passed_over\":null";
    }
    out += "}\n";
    return out;
}
