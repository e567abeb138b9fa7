// SPDX-License-Identifier: MIT
#include "convert/convert.hpp"

#include "convert/framing.hpp"
#include "convert/merge.hpp"
#include "convert/output.hpp"
#include "convert/tracks.hpp"
#include "convert/windows.hpp"
#include "midifile/fields.hpp"

#include <cstring>
#include <utility>

namespace
{

// Takes the input's size, refusing what no image can hold.
int16_t take_input_size(Conversion& state, size_t size)
{
    if (size == 0) {
        fail_conversion(state, Reason::empty_input);
        return -1;
    }
    // 2863311530 plus its half, 1431655765, is 4294967295, the largest uint32_t, so the cast below
    // loses nothing either.
    if (size > MAX_INPUT_SIZE) {
        fail_conversion(state, Reason::input_too_large);
        return -1;
    }
    state.input_size = static_cast<uint32_t>(size);
    return 0;
}

void start_reading_input(Conversion& state)
{
    state.read_pos = state.input_image;
    state.read_end = state.input_image + state.input_size;
}

// The input's bytes become the output: a loaded image is itself resized into
// the output image, the caller's bytes are copied.
int16_t copy_input(Conversion& state)
{
    OutputWindow& output = state.output;
    output.output_length = state.input_size;
    if (state.loaded_image != nullptr) {
        output.output_image = std::move(state.loaded_image);
        // make_loaded_image allocated exactly input_size bytes, so the capacity recorded for the
        // image it replaces no longer holds.
        output.output_capacity = state.input_size;
    } else {
        std::memcpy(output.output_image.get(), state.input_image, state.input_size);
    }
    state.input_image = nullptr;
    // read_header also returns 1 for format 1 with one track; the patch goes into the output, so a
    // caller's own bytes stay unchanged.
    if (state.format == 1 && state.track_count == 1) {
        put_be16(output.output_image.get() + 8, 0); // the format word of a one-track file
    }
    if (shrink_output_image(state) != 0) {
        return -1;
    }
    state.report.outcome = Outcome::copied;
    return 0;
}

void release_loaded_image(Conversion& state)
{
    state.loaded_image.reset();
    state.input_image = nullptr;
}

int16_t merge_input(Conversion& state, int16_t track_count)
{
    state.output.write_pos = state.output.output_image.get();
    // write_header stores its 22 bytes without checking room. With room of input + input / 2, a
    // 14-byte input has 21, one too few.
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
    state.report.bytes_after_tracks = static_cast<uint32_t>(state.read_end - state.read_pos);
    const int16_t merged = merge_tracks_in_windows(state, track_count);
    // Here 1 means the windows left the merge undone, and merge_tracks does it in one pass; 0 is
    // done, anything else failed.
    if ((merged == 1 ? merge_tracks(state, track_count) : merged) != 0) {
        return -1;
    }
    // length_field may point into the output image, so the length goes in before
    // shrink_output_image works on that image.
    close_track_chunk(state);
    release_loaded_image(state);
    if (shrink_output_image(state) != 0) {
        return -1;
    }
    state.report.outcome = Outcome::merged;
    return 0;
}

// Everything after the load: header check, then refuse, copy or merge.
int16_t convert_loaded_input(Conversion& state)
{
    const int16_t header = read_header(state);
    if (header <= 0) {
        release_images(state);
        state.report.outcome = Outcome::refused;
        return -1;
    }
    // 1 covers format 0 and one-track format 1; a larger value is itself the track count to merge.
    const int16_t result = header == 1 ? copy_input(state) : merge_input(state, header);
    if (result == 0) {
        flush_rest(state.output);
    }
    return result;
}

} // namespace

int16_t convert_image(Conversion& state, const uint8_t* data, size_t size)
{
    state.output.output_sink = nullptr; // a copy of the caller's bytes needs a whole image
    // Null data counts as size 0 and fails as empty_input. The size comes first because
    // allocate_output_image gets it only through state.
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
    // Compared before the cast: where size_t has 32 bits, 4294967301 would shrink to 5 and pass.
    if (size > MAX_INPUT_SIZE) {
        fail_conversion(state, Reason::input_too_large);
        return -1;
    }
    return take_input_size(state, static_cast<size_t>(size));
}

int16_t refuse_by_header(Conversion& state, const uint8_t* start, size_t count)
{
    state.read_pos = start;
    // At most 14 bytes count. With fewer, say 10, read_header finds the header too short and
    // records no_header.
    state.read_end = start + (count < HEADER_BYTES ? count : HEADER_BYTES);
    const int16_t header = read_header(state);
    // start belongs to the caller; start_reading_input sets both pointers again for the conversion
    // proper.
    state.read_pos = nullptr;
    state.read_end = nullptr;
    if (header > 0) {
        return 0;
    }
    state.report.outcome = Outcome::refused;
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
    state.input_image = state.loaded_image.get();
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
    // Lengths are compared, so no pointer past the image is formed. In a 30-byte input after_words
    // is 22: length 6 puts read_pos at offset 14, length 100 at read_end.
    state.read_pos = header_length > after_words ? state.read_end : words + header_length;

    state.format = static_cast<int16_t>(get_be16(words));
    state.track_count = get_be16(words + 2);
    state.division = get_be16(words + 4);
    if (state.format >= 2) {
        fail_conversion(state, Reason::format);
        return 0;
    }
    // Tested before the format 0 shortcut, so format 0 also needs fewer than MAX_TRACKS tracks to
    // be copied.
    if (state.track_count >= MAX_TRACKS) {
        fail_conversion(state, Reason::too_many_tracks);
        return -1;
    }
    // Returns before the test for zero tracks, so a format 0 input that declares none is still
    // copied.
    if (state.format == 0) {
        return 1;
    }
    // No return here: the count 0 falls through and is itself the refusal value.
    if (state.track_count == 0) {
        fail_conversion(state, Reason::no_tracks);
    }
    return static_cast<int16_t>(state.track_count);
}
