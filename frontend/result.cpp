// SPDX-License-Identifier: MIT
#include "frontend/result.hpp"

#include "frontend/text.hpp"

namespace
{

const char* ending_name(uint32_t ending)
{
    switch (ending) {
    case TRACMELD_TRACK_END_OF_TRACK:
        return "end_of_track";
    case TRACMELD_TRACK_NO_END:
        return "no_end";
    case TRACMELD_TRACK_INSIDE_EVENT:
        return "inside_event";
    case TRACMELD_TRACK_NOT_REACHED:
        return "not_reached";
    default:
        return "unknown";
    }
}

// Tracks that ended otherwise than at End of Track or had bytes passed over.
void append_passed_over(std::string& out, const tracmeld_report& report)
{
    out += '[';
    bool first = true;
    for (uint32_t track = 0; report.merge_ran != 0 && track < TRACMELD_MAX_TRACKS; ++track) {
        if (track >= report.track_count) {
            break;
        }
        const tracmeld_track_report& entry = report.tracks[track];
        if (entry.ending == TRACMELD_TRACK_END_OF_TRACK && entry.bytes_passed_over == 0) {
            continue;
        }
        out += first ? "" : ",";
        first = false;
        out += "{\"track\":" + std::to_string(track + 1) + ",\"ending\":\"" +
               ending_name(entry.ending) +
               "\",\"bytes_passed_over\":" + std::to_string(entry.bytes_passed_over) + "}";
    }
    out += ']';
}

} // namespace

const char* outcome_name(FileOutcome outcome)
{
    switch (outcome) {
    case FileOutcome::merged:
        return "merged";
    case FileOutcome::copied:
        return "copied";
    case FileOutcome::unchanged:
        return "unchanged";
    case FileOutcome::refused:
        return "refused";
    case FileOutcome::failed:
        return "failed";
    case FileOutcome::skipped:
        return "skipped";
    case FileOutcome::listed:
        break;
    }
    return "listed";
}

std::string conversion_reason(const tracmeld_report& report)
{
    std::string text = tracmeld_reason_text(report.reason);
    if (report.reason_track >= 0) {
        text += " (track " + std::to_string(report.reason_track + 1) + ")";
    }
    return text;
}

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
