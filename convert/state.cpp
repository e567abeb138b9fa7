// SPDX-License-Identifier: MIT
#include "convert/state.hpp"

#include <cstdlib>

void fail_conversion(Conversion& state, Reason reason, int track)
{
    if (state.reason == Reason::none) {
        state.reason = reason;
        state.reason_track = track;
    }
}

void release_images(Conversion& state)
{
    std::free(state.loaded_image);
    std::free(state.output_image);
    state.loaded_image = nullptr;
    state.output_image = nullptr;
    state.output_capacity = 0;
    state.input_image = nullptr;
}
