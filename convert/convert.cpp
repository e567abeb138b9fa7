// SPDX-License-Identifier: MIT
#include "convert/convert.hpp"

#include "convert/console.hpp"
#include "convert/framing.hpp"
#include "convert/merge.hpp"
#include "convert/state.hpp"
#include "convert/tracks.hpp"
#include "midifile/fields.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>

namespace
{

constexpr uint32_t READ_PIECE = 32767;
constexpr uint32_t HEADER_BYTES = 14;
constexpr uint32_t IMAGE_SLACK = 16;

void release(uint8_t*& image)
{
    std::free(image);
    image = nullptr;
}

constexpr size_t LARGE_PAGE = size_t{2} << 20;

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

// Allocates the output image (1.5 times the input) and the input image.
int16_t allocate_images()
{
    if (g_input_size == 0 || g_input_size > MAX_INPUT_SIZE) {
        return -1;
    }
    g_output_image = allocate_image(size_t{g_input_size} + g_input_size / 2);
    if (g_output_image == nullptr) {
        return -1;
    }
    g_input_image = allocate_image(g_input_size);
    if (g_input_image == nullptr) {
        release(g_output_image);
        return -1;
    }
    return 0;
}

void start_reading_input()
{
    g_read_pos = g_input_image;
    g_read_end = g_input_image + g_input_size;
}

// The image resized to the g_output_length bytes to save and 16 behind them,
// its contents kept; nullptr, with the image left as it was, when that fails.
uint8_t* resize_for_output(uint8_t* image)
{
    return static_cast<uint8_t*>(std::realloc(image, size_t{g_output_length} + IMAGE_SLACK));
}

// The input image, resized, becomes the output image.
int16_t copy_input()
{
    g_output_length = g_input_size;
    release(g_output_image);
    uint8_t* resized = resize_for_output(g_input_image);
    if (resized == nullptr) {
        return -1;
    }
    g_input_image = nullptr;
    g_output_image = resized;
    put_line("!This File is Format Type 0 Already\n");
    return 0;
}

int16_t merge_input(int16_t track_count)
{
    g_write_pos = g_output_image;
    if (g_input_size + g_input_size / 2 < FRAME_SIZE) {
        return -1;
    }
    write_header();
    for (int16_t i = 0; i < track_count; ++i) {
        if (read_track_header(i) != 0) {
            release(g_input_image);
            return -1;
        }
    }
    if (merge_tracks(track_count) != 0) {
        return -1;
    }
    close_track_chunk();
    release(g_input_image);
    uint8_t* resized = resize_for_output(g_output_image);
    if (resized == nullptr) {
        return -1;
    }
    g_output_image = resized;
    return 0;
}

// Everything after the load: header check, then refuse, copy or merge.
int16_t convert_loaded_input()
{
    const int16_t header = read_header();
    if (header <= 0) {
        release(g_output_image);
        release(g_input_image);
        put_line("Error");
        return -1;
    }
    if (header == 1) {
        return copy_input();
    }
    return merge_input(header);
}

} // namespace

int16_t convert_file(const char* path)
{
    struct stat file_status {
    };
    if (stat(path, &file_status) != 0 || file_status.st_size < 0 ||
        static_cast<unsigned long long>(file_status.st_size) > MAX_INPUT_SIZE) {
        return -1;
    }
    g_input_size = static_cast<uint32_t>(file_status.st_size);
    if (allocate_images() != 0) {
        return -1;
    }
    if (load_file(path) == 0) {
        return -1;
    }
    return convert_loaded_input();
}

int16_t convert_image(const uint8_t* data, uint32_t size)
{
    g_input_size = size;
    if (allocate_images() != 0) {
        return -1;
    }
    std::memcpy(g_input_image, data, size);
    start_reading_input();
    return convert_loaded_input();
}

uint32_t load_file(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return 0;
    }
    const uint32_t total = read_in_chunks(file, g_input_image, g_input_size);
    std::fclose(file);
    if (total != g_input_size) {
        return 0;
    }
    start_reading_input();
    return g_input_size;
}

uint32_t read_in_chunks(void* file, uint8_t* pos, uint32_t count)
{
    uint32_t total = 0;
    while (count != 0) {
        const uint32_t piece = count > READ_PIECE ? READ_PIECE : count;
        count -= piece;
        const auto got =
            static_cast<uint32_t>(std::fread(pos, 1, piece, static_cast<std::FILE*>(file)));
        total += got;
        pos += got;
    }
    return total;
}

int16_t read_header()
{
    // Too short to hold the tag, the length and the three words: refused like
    // a bad header, without reading past the image.
    if (static_cast<uint32_t>(g_read_end - g_read_pos) < HEADER_BYTES ||
        tag_differs(g_read_pos, "MThd", 4) != 0) {
        return -1;
    }
    const uint8_t* words = g_read_pos + 8;
    const uint32_t header_length = get_be32(g_read_pos + 4);
    const auto after_words = static_cast<uint32_t>(g_read_end - words);
    g_read_pos = header_length > after_words ? g_read_end : words + header_length;

    g_format = static_cast<int16_t>(get_be16(words));
    if (g_format >= 2) {
        return 0;
    }
    const uint16_t track_count = get_be16(words + 2);
    if (track_count >= MAX_TRACKS) {
        return -1;
    }
    if (g_format == 1 && track_count == 1) {
        // The header stands at the start of the input image.
        put_be16(g_input_image + 8, 0);
    }
    g_division = get_be16(words + 4);
    if (g_format == 0) {
        return 1;
    }
    return static_cast<int16_t>(track_count);
}
