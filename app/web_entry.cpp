// SPDX-License-Identifier: MIT
#include "app/web_entry.hpp"

#include "app/failure_line.hpp"
#include "convert/console.hpp"
#include "convert/convert.hpp"
#include "convert/state.hpp"

#include <cstdio>

namespace
{

// The page follows the progress lines as they are printed, so none may wait in a buffer.
void make_stdout_unbuffered()
{
    static bool unbuffered = false;
    if (!unbuffered) {
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        unbuffered = true;
    }
}

} // namespace

int32_t web_convert(const uint8_t* data, uint32_t size, int32_t running_status,
                    int32_t note_off_as_on)
{
    make_stdout_unbuffered();
    reset_conversion_state();
    g_every_status = running_status != 0 ? 0 : 1;
    g_note_off_as_on = note_off_as_on != 0 ? 1 : 0;
    if (convert_image(data, size) != 0) {
        put_line(FAILURE_LINE);
        return -1;
    }
    return 0;
}

const uint8_t* web_output_data()
{
    return g_output_image;
}

uint32_t web_output_length()
{
    return g_output_length;
}

void web_reset()
{
    reset_conversion_state();
}
