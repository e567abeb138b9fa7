// SPDX-License-Identifier: MIT
#include "fuzz/windowed_check.hpp"

#include "convert/convert.hpp"
#include "convert/state.hpp"

#include <algorithm>
#include <cstring>

// Converts the same bytes twice, once on one thread and once in forced windows, and puts the first
// difference into words. convert_told fills a Told: the callbacks collect progress calls and
// output pieces while the conversion runs, and take_report copies the rest from the state before
// its images are released. told_difference then compares the two field by field, and
// windowed_difference ties the steps together. An empty string means no difference throughout.
const std::vector<WindowedRun> WINDOWED_RUNS = {
    {1, 1, 1, 0}, {2, 2, 3, 24}, {3, 3, 1, 0}, {8, 1, 2, 9}, {8, 1024, 65536, 64},
};

namespace
{

void note_progress(void* context, uint32_t output_bytes)
{
    // The context is the Told that convert_told set as progress_context; the order of the calls is
    // kept, as it is compared too.
    static_cast<Told*>(context)->progress.push_back(output_bytes);
}

// Lays a piece at its offset, whatever order the pieces come in. With 6 bytes held, 4 bytes at
// offset 8 grow the output to 12 and leave bytes 6 and 7 zero until a piece covers them; a piece
// over bytes already there replaces them.
void take_piece(void* context, uint32_t offset, const uint8_t* data, size_t size)
{
    std::vector<uint8_t>& output = static_cast<Told*>(context)->output;
    if (output.size() < offset + size) {
        output.resize(offset + size);
    }
    std::copy(data, data + size, output.begin() + offset);
}

void take_report(Told& told, const Conversion& state)
{
    const Report& report = state.report;
    told.outcome = static_cast<int>(report.outcome);
    told.reason = static_cast<int>(report.reason);
    told.reason_track = report.reason_track;
    told.merge_ran = report.merge_ran;
    told.merge_bytes = report.merge_bytes;
    told.merge_windows = report.merge_windows;
    told.output_length = state.output.output_length;
    told.last_end_time = state.last_end_time;
    // Bounded by MAX_TRACKS as well as by the track count, so that a larger count in the state
    // can't lead past the report's arrays.
    for (int track = 0; track < state.track_count && track < MAX_TRACKS; ++track) {
        told.track_events.push_back(report.track_events[track]);
        told.track_endings.push_back(static_cast<int>(report.track_ending[track]));
        told.track_passed_over.push_back(report.track_passed_over[track]);
    }
}

template <typename T>
std::string list_difference(const char* what, const std::vector<T>& one,
                            const std::vector<T>& other)
{
    if (one == other) {
        return "";
    }
    // Lists of unequal length are told by their sizes alone; std::mismatch below needs a second
    // list at least as long as the first.
    if (one.size() != other.size()) {
        return std::string(what) + ": " + std::to_string(one.size()) + " against " +
               std::to_string(other.size()) + " entries";
    }
    // The lists are known to differ at equal length, so the position is a valid index: {1, 2, 3}
    // and {1, 5, 3} give entry 1, "2 against 5".
    const auto at = static_cast<size_t>(std::mismatch(one.begin(), one.end(), other.begin()).first -
                                        one.begin());
    return std::string(what) + " differ from entry " + std::to_string(at) + ": " +
           std::to_string(one[at]) + " against " + std::to_string(other[at]);
}

std::string number_difference(const char* what, long one, long other)
{
    return one == other ? ""
                        : std::string(what) + ": " + std::to_string(one) + " against " +
                              std::to_string(other);
}

} // namespace

Told convert_told(const uint8_t* data, size_t size, int options, const WindowedRun* run,
                  uint32_t sink_window)
{
    Told told;
    Conversion state;
    // Bit 0 asks for running status and so switches every_status off, while bit 1 switches
    // note_off_as_on on: options 3 gives 0 and 1.
    state.request.every_status = (options & 1) != 0 ? 0 : 1;
    state.request.note_off_as_on = (options & 2) != 0 ? 1 : 0;
    state.request.progress = note_progress;
    state.request.progress_context = &told;
    // Without a run the request keeps its default merge settings, which is the one-thread side of
    // the comparison.
    if (run != nullptr) {
        state.request.windows_forced = true;
        state.request.merge_threads = run->threads;
        state.request.checkpoint_events = run->checkpoint_events;
        state.request.window_events = run->window_events;
        state.request.scan_piece_bytes = run->piece_bytes;
    }
    if (sink_window == 0) {
        told.result = convert_image(state, data, size);
        if (told.result == 0) {
            const uint8_t* image = state.output.output_image.get();
            told.output.assign(image, image + state.output.output_length);
        }
    } else {
        state.output.output_sink = take_piece;
        state.output.output_context = &told;
        state.output.output_window = sink_window;
        // The input image has to be made before the bytes can be copied into it, and the
        // conversion reads it from there; a failure to make it skips both steps.
        told.result = make_loaded_image(state, size);
        if (told.result == 0) {
            std::memcpy(state.loaded_image.get(), data, size);
            told.result = convert_loaded_image(state);
        }
        if (told.result != 0) {
            // Pieces may have reached the sink before the failure. They are dropped, so that two
            // runs failing alike don't differ by how far their output had got.
            told.output.clear();
        }
    }
    // Has to come before release_images, while the state still holds what is copied.
    take_report(told, state);
    release_images(state);
    return told;
}

std::string told_difference(const Told& one_thread, const Told& windowed)
{
    // The order decides which difference is named: result and outcome come first and the output
    // bytes last, so a failed run is reported as such and not by its missing output.
    const std::string differences[] = {
        number_difference("result", one_thread.result, windowed.result),
        number_difference("outcome", one_thread.outcome, windowed.outcome),
        number_difference("reason", one_thread.reason, windowed.reason),
        number_difference("reason track", one_thread.reason_track, windowed.reason_track),
        number_difference("merge ran", one_thread.merge_ran ? 1 : 0, windowed.merge_ran ? 1 : 0),
        number_difference("merge bytes", one_thread.merge_bytes, windowed.merge_bytes),
        number_difference("output length", one_thread.output_length, windowed.output_length),
        number_difference("last End of Track", one_thread.last_end_time, windowed.last_end_time),
        list_difference("progress calls", one_thread.progress, windowed.progress),
        list_difference("track events", one_thread.track_events, windowed.track_events),
        list_difference("track endings", one_thread.track_endings, windowed.track_endings),
        list_difference("bytes passed over", one_thread.track_passed_over,
                        windowed.track_passed_over),
        list_difference("output bytes", one_thread.output, windowed.output),
    };
    for (const std::string& difference : differences) {
        if (!difference.empty()) {
            return difference;
        }
    }
    return "";
}

std::string windowed_difference(const uint8_t* data, size_t size, int options,
                                const WindowedRun& run, uint32_t sink_window)
{
    // Both runs get the same options and sink window, so that only the forced windows set them
    // apart. In the message the one-thread value stands before "against".
    const Told one_thread = convert_told(data, size, options, nullptr, sink_window);
    const Told windowed = convert_told(data, size, options, &run, sink_window);
    return told_difference(one_thread, windowed);
}
