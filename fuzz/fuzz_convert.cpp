// SPDX-License-Identifier: MIT
// Fuzz target: the whole conversion of the given bytes, in process, under each
// of the four option sets, each run starting from a fresh state. Any result
// that a correct conversion cannot give aborts, so the fuzzer reports it: a
// malformed output, or option sets that disagree on the events.
#include "convert/convert.hpp"
#include "convert/state.hpp"
#include "fuzz/output_check.hpp"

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

// Checks one run; a merged output's events go to events, which stays empty
// when the run failed.
void check_result(int16_t result, const uint8_t* data, size_t size, int option_set,
                  EventList& events)
{
    const ExpectedPath path = expected_path(data, size);
    if (result != 0) {
        if (result != -1) {
            fail("result other than 0 and -1", std::to_string(result), option_set);
        }
        if (path == ExpectedPath::copy) {
            fail("copy failed", "", option_set);
        }
        return;
    }
    if (path == ExpectedPath::refuse) {
        fail("refused header converted", "", option_set);
    }
    if (g_input_image != nullptr || g_output_image == nullptr) {
        fail("images after success", "the input image must be gone, the output held", option_set);
    }
    const std::string fault =
        path == ExpectedPath::copy
            ? check_copy(data, size, g_output_image, g_output_length)
            : check_merge(data, size, g_output_image, g_output_length, g_every_status != 0,
                          g_note_off_as_on != 0, &events);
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
    // The conversion's console lines are of no use here; formatting them into
    // /dev/null costs little.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::perror("tracmeld fuzz: /dev/null");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > MAX_INPUT_SIZE) {
        return 0;
    }
    // Kept from run to run so that their room is taken once.
    static EventList events[4];
    for (int option_set = 0; option_set < 4; ++option_set) {
        events[option_set].clear();
        reset_conversion_state();
        g_every_status = (option_set & 1) != 0 ? 0 : 1;
        g_note_off_as_on = (option_set & 2) != 0 ? 1 : 0;
        const int16_t result = convert_image(data, static_cast<uint32_t>(size));
        check_result(result, data, size, option_set, events[option_set]);
    }
    reset_conversion_state();
    compare_merges(events);
    return 0;
}
