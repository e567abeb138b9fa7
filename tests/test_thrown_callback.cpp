// SPDX-License-Identifier: MIT
// A C++ callback that throws in the middle of a conversion: the exception
// comes out of the engine as it was thrown, and every image the conversion
// held is freed on the way out. The sanitizer build's leak checker fails the
// test for any image that is not.
#include "convert/convert.hpp"
#include "convert/state.hpp"
#include "support/smf_bytes.hpp"
#include "support/tool_runner.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>

namespace
{

struct CallbackFailed : std::runtime_error {
    CallbackFailed() : std::runtime_error("the callback failed") {}
};

// Counts the callbacks and throws at the one asked for (0: never).
struct Calls {
    int throw_at_progress = 0;
    int throw_at_piece = 0;
    int progress = 0;
    int pieces = 0;
    uint32_t last_output_bytes = 0;
};

void count_progress(void* context, uint32_t output_bytes)
{
    Calls& calls = *static_cast<Calls*>(context);
    calls.last_output_bytes = output_bytes;
    if (++calls.progress == calls.throw_at_progress) {
        throw CallbackFailed();
    }
}

void count_piece(void* context, uint32_t /*offset*/, const uint8_t* /*data*/, size_t /*size*/)
{
    Calls& calls = *static_cast<Calls*>(context);
    if (++calls.pieces == calls.throw_at_piece) {
        throw CallbackFailed();
    }
}

// Where the input is and where the output goes.
enum class Way {
    bytes,        // bytes in memory, read in place, into a whole image
    file,         // a loaded file into a whole image
    file_to_sink, // a loaded file through a sink's window
    kept_image,   // bytes in memory into an image kept at its room, as a converter's
};

struct ThrowCase {
    const char* name;
    Way way;
    bool format0;  // copied instead of merged
    bool windowed; // merged in small windows by 8 threads
    int throw_at_progress;
    int throw_at_piece; // -1: at the last piece
};

std::string repeated(const std::string& item, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += item;
    }
    return text;
}

// Two tracks whose merge writes about 11 KiB: a progress call per KiB and,
// through a window of 1024 bytes, a piece per KiB.
Bytes merged_input()
{
    const std::string notes = repeated("01 90 3C 64 01 80 3C 40 ", 700);
    return smf(1, tracks_from_hex({notes + "00 FF 2F 00", "00 C0 05 " + notes + "00 FF 2F 00"}));
}

Bytes copied_input()
{
    return smf(0, tracks_from_hex({repeated("01 90 3C 64 01 80 3C 40 ", 700) + "00 FF 2F 00"}));
}

// Converts a file's bytes as a file is converted: loaded into an image of
// the conversion's own.
int16_t convert_loaded(Conversion& state, const std::filesystem::path& path)
{
    const Bytes input = read_file(path).value_or(Bytes{});
    if (make_loaded_image(state, input.size()) != 0) {
        return -1;
    }
    std::copy(input.begin(), input.end(), state.loaded_image.get());
    return convert_loaded_image(state);
}

// How many pieces the sink takes without a throw.
int piece_count(const std::filesystem::path& path)
{
    Calls calls;
    Conversion state;
    state.output.output_sink = count_piece;
    state.output.output_context = &calls;
    state.output.output_window = 1024;
    EXPECT_EQ(convert_loaded(state, path), 0);
    return calls.pieces;
}

// Small windows, so that the crew is at work when the callback throws.
void ask_for_windows(Conversion& state)
{
    state.request.windows_forced = true;
    state.request.merge_threads = 8;
    state.request.checkpoint_events = 16;
    state.request.window_events = 64;
}

void convert_until_thrown(const ThrowCase& test, const Bytes& input,
                          const std::filesystem::path& path, Calls& calls)
{
    Conversion state;
    if (test.windowed) {
        ask_for_windows(state);
    }
    state.request.progress = count_progress;
    state.request.progress_context = &calls;
    switch (test.way) {
    case Way::bytes:
        convert_image(state, input.data(), input.size());
        break;
    case Way::file:
        convert_loaded(state, path);
        break;
    case Way::file_to_sink:
        state.output.output_sink = count_piece;
        state.output.output_context = &calls;
        state.output.output_window = 1024;
        convert_loaded(state, path);
        break;
    case Way::kept_image:
        state.output.output_image = allocate_image(4 * input.size());
        state.output.output_capacity = 4 * input.size();
        state.output.keep_output_room = true;
        convert_image(state, input.data(), input.size());
        break;
    }
}

TEST(ThrownCallback, LeavesTheConversionWithEveryImageFreed)
{
    const ThrowCase cases[] = {
        {"bytes in memory, progress", Way::bytes, false, false, 3, 0},
        {"loaded file, progress", Way::file, false, false, 3, 0},
        {"loaded file through a sink, progress", Way::file_to_sink, false, false, 3, 0},
        {"loaded file through a sink, a piece of the merge", Way::file_to_sink, false, false, 0, 2},
        {"loaded file through a sink, the track length", Way::file_to_sink, false, false, 0, -1},
        {"copied file through a sink, its one piece", Way::file_to_sink, true, false, 0, 1},
        {"image kept at its room, progress", Way::kept_image, false, false, 3, 0},
        {"bytes in memory in windows, progress", Way::bytes, false, true, 3, 0},
        {"loaded file through a sink in windows, a piece of the merge", Way::file_to_sink, false,
         true, 0, 2},
    };
    const TempDir dir;
    for (const ThrowCase& test : cases) {
        SCOPED_TRACE(test.name);
        const Bytes input = test.format0 ? copied_input() : merged_input();
        const std::filesystem::path path = dir.file("in.mid");
        write_file(path, input);
        Calls calls;
        calls.throw_at_progress = test.throw_at_progress;
        // The track length comes last, once the merge is done and the input
        // image is still held.
        calls.throw_at_piece =
            test.throw_at_piece < 0 ? piece_count(path) - 1 : test.throw_at_piece;
        EXPECT_THROW(convert_until_thrown(test, input, path, calls), CallbackFailed);
        if (test.throw_at_progress != 0) {
            EXPECT_EQ(calls.progress, test.throw_at_progress);
            EXPECT_GT(calls.last_output_bytes, 2048u); // well inside the merge
        } else {
            EXPECT_EQ(calls.pieces, calls.throw_at_piece);
        }
    }
}

// The input above is merged in many windows when asked, so that the cases
// that ask throw from inside the windowed merge.
TEST(ThrownCallback, InputMergesInWindowsWhenAsked)
{
    const Bytes input = merged_input();
    Conversion state;
    ask_for_windows(state);
    ASSERT_EQ(convert_image(state, input.data(), input.size()), 0);
    EXPECT_GT(state.report.merge_windows, 8u);
    release_images(state);
}

} // namespace
