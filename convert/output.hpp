// SPDX-License-Identifier: MIT
// The output window: the output image, the room of the output, and the sink
// that takes the output in pieces when the image holds only a window of it. A
// merge writes through a Writer, which hands the image to the sink when it
// fills and tells the merge when its next check is due.
#pragma once

#include "convert/state.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Room that every channel event fits in: delta-time, status and two data bytes.
constexpr uint32_t CHANNEL_EVENT_ROOM = 4 + 1 + 2;

// The output grows by this many bytes from one progress call to the next.
constexpr uint32_t PROGRESS_STEP = 0x400;

// An image that ends before the output's room is flushed this far from its end,
// which the checks every PROGRESS_STEP bytes never pass.
constexpr uint32_t FLUSH_MARGIN = 2 * PROGRESS_STEP;

// The room of the output: 1.5 times the input.
size_t output_room(uint32_t input_size);

// The output image with room for the whole output, or for the window of it
// that a sink takes in pieces; an image already there (a converter's) is used
// again when it is large enough. -1, with the reason recorded, when there is
// no memory for it.
int16_t allocate_output_image(Conversion& state);

// The output image shrunk to the output_length bytes to save and 16 behind
// them, its contents kept, unless it is kept at its room or is a sink's
// window; -1, with the image left as it was, when that fails.
int16_t shrink_output_image(Conversion& state);

// Hands the sink what is still in the image: all of a copy, the rest of a
// merge. Nothing without a sink.
void flush_rest(OutputWindow& output);

// The merge's end of the output window. The write cursor and the limits are
// held here while the merge runs and stored back in the window when it ends.
// Its functions are defined below, in the header: inlined into the merge loop,
// they let the writer stay in registers, which a call to another unit would
// not.
struct Writer {
    uint8_t* write_pos;    // the write cursor
    uint8_t* output_limit; // the image's end, or where the output reaches its room
    uint8_t* next_check;   // where the output reaches the next progress line or its last room
    bool tight;            // fewer than CHANNEL_EVENT_ROOM bytes of room are left
    uint32_t progress_threshold;
    uint8_t* image_start;
    uint32_t flushed;      // bytes of the output handed to the sink, before image_start
    uint32_t output_room;  // 1.5 times the input
    size_t image_capacity; // the image's room; less than the output's with a sink
    OutputFn sink;
    void* sink_context;
    ProgressFn progress;
    void* progress_context;
};

// Room left in the image.
inline uint32_t room_left(const Writer& writer)
{
    return static_cast<uint32_t>(writer.output_limit - writer.write_pos);
}

inline uint32_t output_written(const Writer& writer)
{
    return writer.flushed + static_cast<uint32_t>(writer.write_pos - writer.image_start);
}

// Room left in the output, of which the image may hold only a part.
inline uint32_t output_room_left(const Writer& writer)
{
    return writer.output_room - output_written(writer);
}

// The image ends before the output's room, which only a sink's image does: it
// is handed to the sink when full.
inline bool image_ends_first(const Writer& writer)
{
    return writer.sink != nullptr &&
           static_cast<uint32_t>(writer.output_limit - writer.image_start) <
               writer.output_room - writer.flushed;
}

inline void set_output_limit(Writer& writer)
{
    const uint32_t room = writer.output_room - writer.flushed;
    writer.output_limit =
        writer.image_start + (writer.image_capacity < room ? writer.image_capacity : room);
}

// Until the output reaches next_check the merge needs neither a progress
// line nor a room test for channel events.
inline void plan_next_check(Writer& writer)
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

// A writer at the window's write cursor, for an input of input_size bytes.
inline Writer start_writer(const OutputWindow& output, const Request& request, uint32_t input_size)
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

// Stores the writer's cursor and the output's length in the window.
inline void finish_writer(OutputWindow& output, const Writer& writer)
{
    output.write_pos = writer.write_pos;
    output.output_flushed = writer.flushed;
    output.output_length = output_written(writer);
}

// Hands the image's bytes to the sink and starts it again, empty.
inline void flush_image(Writer& writer)
{
    const auto size = static_cast<size_t>(writer.write_pos - writer.image_start);
    writer.sink(writer.sink_context, writer.flushed, writer.image_start, size);
    writer.flushed += static_cast<uint32_t>(size);
    writer.write_pos = writer.image_start;
    set_output_limit(writer);
    plan_next_check(writer);
}

// Flushes the image when it has fewer than size bytes of room and the output
// more.
inline void make_room(Writer& writer, uint32_t size)
{
    if (room_left(writer) < size && image_ends_first(writer)) {
        flush_image(writer);
    }
}

// Copies size bytes to the output, flushing the image whenever it fills. The
// caller has made sure that the output has room for them.
inline void put_bytes(Writer& writer, const uint8_t* data, uint32_t size)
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

inline bool check_due(const Writer& writer)
{
    return writer.write_pos >= writer.next_check;
}

// Once a check is due: flushes an image close to its end, calls the progress
// callback once the output has reached the threshold, and tells whether the
// output still has room.
inline bool check_output(Writer& writer)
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
