// SPDX-License-Identifier: MIT
#include "convert/convert.hpp"

#include "convert/framing.hpp"
#include "convert/merge.hpp"
#include "convert/tracks.hpp"
#include "midifile/fields.hpp"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace
{

constexpr uint32_t IMAGE_SLACK = 16;

constexpr size_t LARGE_PAGE = size_t{2} << 20;
constexpr uint32_t MIN_OUTPUT_WINDOW = 64;

// A block for an image. Large images are asked for in large pages where the
// system has them: a fresh image costs a page fault for every page first
// touched, and that is most of what loading and writing them costs.
uint8_t* allocate_image(size_t size)
{
#ifdef MADV_HUGEPAGE
    if (size >= LARGE_PAGE) {
        const size_t rounded = (size + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
        void* block = std::aligned_alloc(LARGE_PAGE, rounded);
        if (block != nullptr) {
            madvise(block, rounded, MADV_HUGEPAGE);
        }
        return static_cast<uint8_t*>(block);
    }
#endif
    return static_cast<uint8_t*>(std::malloc(size));
}

size_t output_room(uint32_t input_size)
{
    return size_t{input_size} + input_size / 2;
}

// Takes the input's size, refusing what no image can hold.
int16_t take_input_size(Conversion& state, size_t size)
{
    if (size == 0) {
        fail_conversion(state, Reason::empty_input);
        return -1;
    }
    if (size > MAX_INPUT_SIZE) {
        fail_conversion(state, Reason::input_too_large);
        return -1;
    }
    state.input_size = static_cast<uint32_t>(size);
    return 0;
}

// The output image with room for 1.5 times the input, or for the window of it
// that a sink takes in pieces; a converter's image is used again when it is
// large enough.
int16_t allocate_output_image(Conversion& state)
{
    size_t room = output_room(state.input_size);
    if (state.output_sink != nullptr) {
        const uint32_t window =
            state.output_window > MIN_OUTPUT_WINDOW ? state.output_window : MIN_OUTPUT_WINDOW;
        room = room < window ? room : window;
    }
    if (state.output_image != nullptr && state.output_capacity >= room) {
        return 0;
    }
    std::free(state.output_image);
    state.output_capacity = 0;
    state.output_image = allocate_image(room);
    if (state.output_image == nullptr) {
        fail_conversion(state, Reason::out_of_memory);
        return -1;
    }
    state.output_capacity = room;
    return 0;
}

void start_reading_input(Conversion& state)
{
    state.read_pos = state.input_image;
    state.read_end = state.input_image + state.input_size;
}

// The output image shrunk to the output_length bytes to save and 16 behind
// them, its contents kept; -1, with the image left as it was, when that fails.
int16_t shrink_output_image(Conversion& state)
{
    if (state.keep_output_room || state.output_sink != nullptr) {
        return 0;
    }
    const size_t size = size_t{state.output_length} + IMAGE_SLACK;
    auto* resized = static_cast<uint8_t*>(std::realloc(state.output_image, size));
    if (resized == nullptr) {
        fail_conversion(state, Reason::out_of_memory);
        return -1;
    }
    state.output_image = resized;
    state.output_capacity = size;
    return 0;
}

// The input's bytes become the output: a loaded image is itself resized into
// the output image, the caller's bytes are copied.
int16_t copy_input(Conversion& state)
{
    state.output_length = state.input_size;
    if (state.loaded_image != nullptr) {
        std::free(state.output_image);
        state.output_image = state.loaded_image;
        state.output_capacity = state.input_size;
        state.loaded_image = nullptr;
    } else {
        std::memcpy(state.output_image, state.input_image, state.input_size);
    }
    state.input_image = nullptr;
    if (state.format == 1 && state.track_count == 1) {
        put_be16(state.output_image + 8, 0); // the format word of a one-track file
    }
    if (shrink_output_image(state) != 0) {
        return -1;
    }
    state.outcome = Outcome::copied;
    return 0;
}

void release_loaded_image(Conversion& state)
{
    std::free(state.loaded_image);
    state.loaded_image = nullptr;
    state.input_image = nullptr;
}

int16_t merge_input(Conversion& state, int16_t track_count)
{
    state.write_pos = state.output_image;
    if (output_room(state.input_size) < FRAME_SIZE) {
        fail_conversion(state, Reason::track_missing, 0);
        return -1;
    }
    write_header(state);
    for (int16_t i = 0; i < track_count; ++i) {
        if (read_track_header(state, i) != 0) {
            release_loaded_image(state);
            return -1;
        }
    }
    state.bytes_after_tracks = static_cast<uint32_t>(state.read_end - state.read_pos);
    if (merge_tracks(state, track_count) != 0) {
        return -1;
    }
    close_track_chunk(state);
    release_loaded_image(state);
    if (shrink_output_image(state) != 0) {
        return -1;
    }
    state.outcome = Outcome::merged;
    return 0;
}

// Everything after the load: header check, then refuse, copy or merge.
int16_t convert_loaded_input(Conversion& state)
{
    const int16_t header = read_header(state);
    if (header <= 0) {
        release_images(state);
        state.outcome = Outcome::refused;
        return -1;
    }
    const int16_t result = header == 1 ? copy_input(state) : merge_input(state, header);
    if (result == 0 && state.output_sink != nullptr) {
        // What the merge has not flushed: all of a copy, the rest of a merge.
        state.output_sink(state.output_context, state.output_flushed, state.output_image,
                          state.output_length - state.output_flushed);
        state.output_flushed = state.output_length;
    }
    return result;
}

} // namespace

int16_t convert_image(Conversion& state, const uint8_t* data, size_t size)
{
    state.output_sink = nullptr; // a copy of the caller's bytes needs a whole image
    if (take_input_size(state, data == nullptr ? 0 : size) != 0 ||
        allocate_output_image(state) != 0) {
        return -1;
    }
    state.input_image = data;
    start_reading_input(state);
    return convert_loaded_input(state);
}

int16_t check_input_size(Conversion& state, uint64_t size)
{
    if (size > MAX_INPUT_SIZE) {
        fail_conversion(state, Reason::input_too_large);
        return -1;
    }
    return take_input_size(state, static_cast<size_t>(size));
}

int16_t refuse_by_header(Conversion& state, const uint8_t* start, size_t count)
{
    state.read_pos = start;
    state.read_end = start + (count < HEADER_BYTES ? count : HEADER_BYTES);
    const int16_t header = read_header(state);
    state.read_pos = nullptr;
    state.read_end = nullptr;
    if (header > 0) {
        return 0;
    }
    state.outcome = Outcome::refused;
    return -1;
}

int16_t make_loaded_image(Conversion& state, size_t size)
{
    if (take_input_size(state, size) != 0 || allocate_output_image(state) != 0) {
        return -1;
    }
    state.loaded_image = allocate_image(state.input_size);
    if (state.loaded_image == nullptr) {
        fail_conversion(state, Reason::out_of_memory);
        return -1;
    }
    return 0;
}

int16_t convert_loaded_image(Conversion& state)
{
    if (state.loaded_image == nullptr) { // no image was made: nothing to convert
        fail_conversion(state, Reason::empty_input);
        return -1;
    }
    state.input_image = state.loaded_image;
    start_reading_input(state);
    return convert_loaded_input(state);
}

int16_t read_header(Conversion& state)
{
    // Too short to hold the tag, the length and the three words: refused like
    // a bad header, without reading past the image.
    if (static_cast<uint32_t>(state.read_end - state.read_pos) < HEADER_BYTES ||
        tag_differs(state.read_pos, "MThd", 4) != 0) {
        fail_conversion(state, Reason::no_header);
        return -1;
    }
    const uint8_t* words = state.read_pos + 8;
    const uint32_t header_length = get_be32(state.read_pos + 4);
    const auto after_words = static_cast<uint32_t>(state.read_end - words);
    state.read_pos = header_length > after_words ? state.read_end : words + header_length;

    state.format = static_cast<int16_t>(get_be16(words));
    state.track_count = get_be16(words + 2);
    state.division = get_be16(words + 4);
    if (state.format >= 2) {
        fail_conversion(state, Reason::format);
        return 0;
    }
    if (state.track_count >= MAX_TRACKS) {
        fail_conversion(state, Reason::too_many_tracks);
        return -1;
    }
    if (state.format == 0) {
        return 1;
    }
    if (state.track_count == 0) {
        fail_conversion(state, Reason::no_tracks);
    }
    return static_cast<int16_t>(state.track_count);
}
