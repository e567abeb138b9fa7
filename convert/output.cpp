// SPDX-License-Identifier: MIT
#include "convert/output.hpp"

#include <cstdlib>
#include <cstring>

namespace
{

constexpr uint32_t PROGRESS_STEP = 0x400;
constexpr uint32_t IMAGE_SLACK = 16;
constexpr uint32_t MIN_OUTPUT_WINDOW = 64;

// An image that ends before the output's room is flushed this far from its end,
// which the checks every PROGRESS_STEP bytes never pass.
constexpr uint32_t FLUSH_MARGIN = 2 * PROGRESS_STEP;

void set_output_limit(Writer& writer)
{
    const uint32_t room = writer.output_room - writer.flushed;
    writer.output_limit =
        writer.image_start + (writer.image_capacity < room ? writer.image_capacity : room);
}

void plan_next_check(Writer& writer)
{
    const uint32_t room = room_left(writer);
    const uint32_t written = output_written(writer);
    const uint32_t to_progress =
        writer.progress_threshold > written ? writer.progress_threshold - written : 0;
    const uint32_t to_last_room = room > CHANNEL_EVENT_ROOM ? room - CHANNEL_EVENT_ROOM : 0;
    writer.next_check =
        writer.write_pos + (to_progress < to_last_room ? to_progress : to_last_room);
    writer.tight = room < CHANNEL_EVENT_ROOM;
}

} // namespace

size_t output_room(uint32_t input_size)
{
    return size_t{input_size} + input_size / 2;
}

int16_t allocate_output_image(Conversion& state)
{
    OutputWindow& output = state.output;
    size_t room = output_room(state.input_size);
    if (output.output_sink != nullptr) {
        const uint32_t window =
            output.output_window > MIN_OUTPUT_WINDOW ? output.output_window : MIN_OUTPUT_WINDOW;
        room = room < window ? room : window;
    }
    if (output.output_image != nullptr && output.output_capacity >= room) {
        return 0;
    }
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
    output.output_sink(output.output_context, output.output_flushed, output.output_image.get(),
                       output.output_length - output.output_flushed);
    output.output_flushed = output.output_length;
}

Writer start_writer(const OutputWindow& output, const Request& request, uint32_t input_size)
{
    Writer writer{};
    writer.write_pos = output.write_pos;
    writer.image_start = output.output_image.get();
    writer.flushed = output.output_flushed;
    writer.output_room = input_size + input_size / 2;
    writer.image_capacity =
        output.output_sink != nullptr ? output.output_capacity : writer.output_room;
    writer.sink = output.output_sink;
    writer.sink_context = output.output_context;
    writer.progress = request.progress;
    writer.progress_context = request.progress_context;
    set_output_limit(writer);
    writer.progress_threshold = (output_written(writer) & 0x3FF) + PROGRESS_STEP;
    plan_next_check(writer);
    return writer;
}

void finish_writer(OutputWindow& output, const Writer& writer)
{
    output.write_pos = writer.write_pos;
    output.output_flushed = writer.flushed;
    output.output_length = output_written(writer);
}

void flush_image(Writer& writer)
{
    const auto size = static_cast<size_t>(writer.write_pos - writer.image_start);
    writer.sink(writer.sink_context, writer.flushed, writer.image_start, size);
    writer.flushed += static_cast<uint32_t>(size);
    writer.write_pos = writer.image_start;
    set_output_limit(writer);
    plan_next_check(writer);
}

void put_bytes(Writer& writer, const uint8_t* data, uint32_t size)
{
    while (size > room_left(writer) && image_ends_first(writer)) {
        const uint32_t piece = room_left(writer);
        std::memcpy(writer.write_pos, data, piece);
        writer.write_pos += piece;
        data += piece;
        size -= piece;
        flush_image(writer);
    }
    std::memcpy(writer.write_pos, data, size);
    writer.write_pos += size;
}

bool check_output(Writer& writer)
{
    if (room_left(writer) < FLUSH_MARGIN && image_ends_first(writer)) {
        flush_image(writer);
    }
    if (writer.write_pos >= writer.output_limit) {
        return false;
    }
    const uint32_t written = output_written(writer);
    if (written >= writer.progress_threshold) {
        if (writer.progress != nullptr) {
            writer.progress(writer.progress_context, written);
        }
        writer.progress_threshold += PROGRESS_STEP;
    }
    plan_next_check(writer);
    return true;
}
