// SPDX-License-Identifier: MIT
#include "app/web_entry.hpp"

#include "app/console.hpp"
#include "tracmeld/tracmeld.h"

#include <cstdio>

namespace
{

// Holds one output image between calls from the page: a conversion stores the new pointer and
// length in two globals, and the accessors hand them out until the next conversion or reset. An
// image must therefore be read before the next conversion starts.
unsigned char* g_web_output = nullptr;
size_t g_web_output_size = 0;

// The page follows the progress lines as they are printed, so none may wait in a buffer.
void make_stdout_unbuffered()
{
    static bool unbuffered = false;
    if (!unbuffered) {
        // The buffering mode has to be set before the first output on the stream, hence once and
        // ahead of the conversion.
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        unbuffered = true;
    }
}

} // namespace

int32_t web_convert(const uint8_t* data, uint32_t size, int32_t running_status,
                    int32_t note_off_as_on)
{
    make_stdout_unbuffered();
    // Without this the previous image would leak when its pointer is overwritten.
    web_reset();
    const unsigned flags = (running_status != 0 ? TRACMELD_RUNNING_STATUS : 0u) |
                           (note_off_as_on != 0 ? TRACMELD_NOTE_OFF_AS_ON : 0u);
    tracmeld_report report{};
    report.struct_size = sizeof report;
    const tracmeld_outcome outcome = tracmeld_convert_ex(
        data, size, flags, &g_web_output, &g_web_output_size, &report, print_progress, nullptr);
    print_conversion_end(report);
    return outcome == TRACMELD_MERGED || outcome == TRACMELD_COPIED ? 0 : -1;
}

const uint8_t* web_output_data()
{
    return g_web_output;
}

uint32_t web_output_length()
{
    return static_cast<uint32_t>(g_web_output_size);
}

void web_reset()
{
    tracmeld_free(g_web_output);
    g_web_output = nullptr;
    g_web_output_size = 0;
}
