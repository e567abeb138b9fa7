// SPDX-License-Identifier: MIT
#include "convert/output.hpp"

#include <cstdlib>

namespace
{
constexpr uint32_t IMAGE_SLACK = 16;
constexpr uint32_t MIN_OUTPUT_WINDOW = 64;
} // namespace

size_t output_room(uint32_t input_size)
{
    // Widened before the addition, so the sum cannot wrap at 32 bits; an input of 5 bytes gives 5
    // + 2 = 7.
    return size_t{input_size} + input_size / 2;
}

int16_t allocate_output_image(Conversion& state)
{
    OutputWindow& output = state.output;
    size_t room = output_room(state.input_size);
    if (output.output_sink != nullptr) {
        const uint32_t window =
            output.output_window > MIN_OUTPUT_WINDOW ? output.output_window : MIN_OUTPUT_WINDOW;
        // An output smaller than the window gets just its own room: 20 bytes of input need 30, not
        // the minimum window of 64.
        room = room < window ? room : window;
    }
    if (output.output_image != nullptr && output.output_capacity >= room) {
        return 0;
    }
    // Freed before the new request, so the two blocks never coexist; the zero capacity keeps a
    // failed request from leaving a stale size.
    output.output_image.reset();
    output.output_capacity = 0;
    output.output_image = allocate_image(room);
    if (output.output_image == nullptr) {
        fail_conversion(state, Reason::out_of_memory);
        return -1;
    }
    output.output_capacity = room;
    return 0;
}

int16_t shrink_output_image(Conversion& state)
{
    OutputWindow& output = state.output;
    if (output.keep_output_room || output.output_sink != nullptr) {
        return 0;
    }
    const size_t size = size_t{output.output_length} + IMAGE_SLACK;
    // On failure realloc leaves the old block valid, so output_image must keep owning it until
    // success is known.
    auto* resized = static_cast<uint8_t*>(std::realloc(output.output_image.get(), size));
    if (resized == nullptr) {
        fail_conversion(state, Reason::out_of_memory);
        return -1;
    }
    static_cast<void>(output.output_image.release()); // realloc has taken the block
    output.output_image.reset(resized);
    output.output_capacity = size;
    return 0;
}

void flush_rest(OutputWindow& output)
{
    if (output.output_sink == nullptr) {
        return;
    }
    // The image begins at output offset output_flushed: with length 5000 and 4096 flushed, the
    // last 904 bytes go out.
    output.output_sink(output.output_context, output.output_flushed, output.output_image.get(),
                       output.output_length - output.output_flushed);
    output.output_flushed = output.output_length;
}
