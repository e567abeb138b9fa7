// SPDX-License-Identifier: MIT
// Fuzz target: the whole conversion of the given bytes through the library's C
// API, under each of the four option sets. Any result that a correct
// conversion cannot give aborts, so the fuzzer reports it: a malformed output,
// a report that disagrees with the outcome, option sets that disagree on the
// events, or a merge in windows that tells other than the merge on one thread.
#include "fuzz/output_check.hpp"
#include "fuzz/windowed_check.hpp"
#include "tracmeld/tracmeld.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

[[noreturn]] void fail(const char* what, const std::string& detail, int option_set)
{
    std::fprintf(stderr, "tracmeld fuzz: %s (option set %d: -r %s, -o %s): %s\n", what, option_set,
                 (option_set & 1) != 0 ? "on" : "off", (option_set & 2) != 0 ? "on" : "off",
                 detail.c_str());
    std::abort();
}

// Che// The report must tell the outcome it came with, a reason exactly when the
// conversion did not succeed, and for a merge the size of its output.
void check_report(tracmeld_outcome outcome, const tracmeld_report& report, size_t output_size,
                  int option_set)
{
    if (report.outcome != static_cast<uint32_t>(outcome)) {
        fail("report names another outcome", tracmeld_outcome_name(report.outcome), option_set);
    }
    const bool refused_reason =
        report.reason >= TRACMELD_REASON_NO_HEADER && report.reason <= TRACMELD_REASON_NO_TRACKS;
    switch (outcome) {
    case TRACMELD_MERGED:
    case TRACMELD_COPIED:
        if (report.reason != TRACMELD_REASON_NONE) {
            fail("success with a reason", tracmeld_reason_name(report.reason), option_set);
        }
        if (outcome == TRACMELD_MERGED &&
            (report.merge_ran == 0 || report.merge_bytes != output_size)) {
            fail("merge count differs from the output", std::to_string(report.merge_bytes),
                 option_set);
        }
        break;
    case TRACMELD_REFUSED:
        if (!refused_reason) {
            fail("refusal without a header reason", tracmeld_reason_name(report.reason),
                 option_set);
        }
        break;
    case TRACMELD_FAILED:
        if (refused_reason || report.reason == TRACMELD_REASON_NONE) {
            fail("failure with a refusal's reason or none", tracmeld_reason_name(report.reason),
                 option_set);
        }
        break;
    }
}

// Checks one run; a merged output's events go to events, which stays empty
// when the run failed.
void check_result(tracmeld_outcome outcome, const unsigned char* output, size_t output_size,
                  const uint8_t* data, size_t size, int option_set, EventList& events)
{
    const ExpectedPath path = expected_path(data, size);
    const bool converted = outcome == TRACMELD_MERGED || outcome == TRACMELD_COPIED;
    if (converted != (output != nullptr)) {
        fail("output buffer does not match the outcome", tracmeld_outcome_name(outcome),
             option_set);
    }
    // No bytes at all fail before there is a header to refuse (EMPTY_INPUT).
    const bool refusal_expected = path == ExpectedPath::refuse && size != 0;
    if (refusal_expected != (outcome == TRACMELD_REFUSED)) {
        fail("refusal differs from the header", tracmeld_outcome_name(outcome), option_set);
    }
    if (!converted) {
        if (path == ExpectedPath::copy) {
            fail("copy failed", "", option_set);
        }
        return;
    }
    if ((path == ExpectedPath::copy) != (outcome == TRACMELD_COPIED)) {
        fail("copy and merge confused", tracmeld_outcome_name(outcome), option_set);
    }
    const std::string fault =
        path == ExpectedPath::copy
            ? check_copy(data, size, output, output_size)
            : check_merge(data, size, output, output_size, (option_set & 1) == 0,
                          (option_set & 2) != 0, &events);
    if (!fault.empty()) {
        fail(path == ExpectedPath::copy ? "bad copy" : "bad merge", fault, option_set);
    }
}

// The options change how events are written, never which: every two merges
// that succeeded must hold the same events, Note Off rewritten where one of
// them had option o.
void compare_merges(EventList (&events)[4])
{
    if (!events[0].empty() && !events[1].empty() && events[0] != events[1]) {
        fail("option r changed the events", "", 1);
    }
    if (!events[2].empty() && !events[3].empty() && events[2] != events[3]) {
        fail("option r changed the events", "", 3);
    }
    rewrite_note_offs(events[0]);
    if (!events[0].empty() && !events[2].empty() && events[0] != events[2]) {
        fail("option o changed more than Note Off", "", 2);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    return 0; // the library prints nothing: there is no console to silence
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept from run to run so that their room is taken once.
    static EventList events[4];
    for (int option_set = 0; option_set < 4; ++option_set) {
        events[option_set].clear();
        const unsigned flags = ((option_set & 1) != 0 ? TRACMELD_RUNNING_STATUS : 0u) |
                               ((option_set & 2) != 0 ? TRACMELD_NOTE_OFF_AS_ON : 0u);
        tracmeld_report report{};
        report.struct_size = sizeof report;
        unsigned char* output = nullptr;
        size_t output_size = 0;
        const tracmeld_outcome outcome = tracmeld_convert_ex(
            data, size, flags, &output, &output_size, &report, nullptr, nullptr);
        check_report(outcome, report, output_size, option_set);
        check_result(outcome, output, output_size, data, size, option_set, events[option_set]);
        tracmeld_free(output);
        for (const WindowedRun& run : WINDOWED_RUNS) {
            const std::string difference = windowed_difference(data, size, option_set, run);
            if (!difference.empty()) {
                fail("the merge in windows differs", difference, option_set);
            }
        }
    }
    compare_merges(events);
    return 0;
}
