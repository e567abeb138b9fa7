// SPDX-License-Identifier: MIT
// The C API over the conversion: one Conversion object per call, its outcome
// and reason handed to the caller as the header's codes.
#include "tracmeld/tracmeld.h"

#include "convert/convert.hpp"
#include "convert/state.hpp"
#ifndef __EMSCRIPTEN__
#include "save/save.hpp"
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#ifndef TRACMELD_VERSION
#error "TRACMELD_VERSION must be defined by the build"
#endif

struct tracmeld_converter {
    OwnedImage output_image;
    size_t output_capacity = 0;
};

namespace
{

constexpr unsigned KNOWN_FLAGS = TRACMELD_RUNNING_STATUS | TRACMELD_NOTE_OFF_AS_ON;

struct ReasonInfo {
    const char* name;
    const char* text;
};

// Indexed by tracmeld_reason.
constexpr ReasonInfo REASONS[] = {
    {"NONE", "no failure"},
    {"NO_HEADER", "no \"MThd\" header chunk"},
    {"FORMAT", "format 2 or above"},
    {"TOO_MANY_TRACKS", "64 tracks or more"},
    {"NO_TRACKS", "no tracks"},
    {"TRACK_MISSING", "track chunk missing or not \"MTrk\""},
    {"TRACK_PAST_END", "track chunk reaching past the end of the file"},
    {"NO_STATUS", "running status with no status before it"},
    {"OUTPUT_TOO_LARGE", "output beyond 1.5 times the input"},
    {"VALUE_TOO_LARGE", "delta-time or length beyond the largest written form"},
    {"OUT_OF_MEMORY", "out of memory"},
    {"EMPTY_INPUT", "empty input"},
    {"INPUT_TOO_LARGE", "input too large"},
    {"UNKNOWN_FLAGS", "unknown flags"},
    {"BAD_ARGUMENT", "no place for the output"},
    {"READ_ERROR", "the input file could not be read"},
};
constexpr unsigned REASON_COUNT = sizeof(REASONS) / sizeof(REASONS[0]);

tracmeld_reason reason_code(Reason reason)
{
    switch (reason) {
    case Reason::none:
        return TRACMELD_REASON_NONE;
    case Reason::no_header:
        return TRACMELD_REASON_NO_HEADER;
    case Reason::format:
        return TRACMELD_REASON_FORMAT;
    case Reason::too_many_tracks:
        return TRACMELD_REASON_TOO_MANY_TRACKS;
    case Reason::no_tracks:
        return TRACMELD_REASON_NO_TRACKS;
    case Reason::track_missing:
        return TRACMELD_REASON_TRACK_MISSING;
    case Reason::track_past_end:
        return TRACMELD_REASON_TRACK_PAST_END;
    case Reason::no_status:
        return TRACMELD_REASON_NO_STATUS;
    case Reason::output_too_large:
        return TRACMELD_REASON_OUTPUT_TOO_LARGE;
    case Reason::value_too_large:
        return TRACMELD_REASON_VALUE_TOO_LARGE;
    case Reason::out_of_memory:
        return TRACMELD_REASON_OUT_OF_MEMORY;
    case Reason::empty_input:
        return TRACMELD_REASON_EMPTY_INPUT;
    case Reason::input_too_large:
        return TRACMELD_REASON_INPUT_TOO_LARGE;
    case Reason::read_error:
        return TRACMELD_REASON_READ_ERROR;
    }
    return TRACMELD_REASON_NONE;
}

tracmeld_outcome outcome_code(Outcome outcome)
{
    switch (outcome) {
    case Outcome::merged:
        return TRACMELD_MERGED;
    case Outcome::copied:
        return TRACMELD_COPIED;
    case Outcome::refused:
        return TRACMELD_REFUSED;
    case Outcome::failed:
        break;
    }
    return TRACMELD_FAILED;
}

uint32_t ending_code(TrackEnding ending)
{
    switch (ending) {
    case TrackEnding::end_of_track:
        return TRACMELD_TRACK_END_OF_TRACK;
    case TrackEnding::no_end:
        return TRACMELD_TRACK_NO_END;
    case TrackEnding::inside_event:
        return TRACMELD_TRACK_INSIDE_EVENT;
    case TrackEnding::not_reached:
        break;
    }
    return TRACMELD_TRACK_NOT_REACHED;
}

// Fills as much of the caller's report as its struct_size says it has.
void fill_report(const Conversion& state, tracmeld_report* report)
{
    if (report == nullptr || report->struct_size < sizeof(size_t)) {
        return;
    }
    const Report& told = state.report;
    tracmeld_report full{};
    full.struct_size = report->struct_size;
    full.outcome = outcome_code(told.outcome);
    full.reason = reason_code(told.reason);
    full.reason_track = told.reason_track;
    full.format = static_cast<uint16_t>(state.format);
    full.track_count = state.track_count;
    full.division = state.division;
    full.merge_ran = told.merge_ran ? 1 : 0;
    full.merge_bytes = told.merge_bytes;
    full.bytes_after_tracks = told.bytes_after_tracks;
    if (told.merge_ran) {
        for (int track = 0; track < state.track_count && track < MAX_TRACKS; ++track) {
            tracmeld_track_report& entry = full.tracks[track];
            entry.events = told.track_events[track];
            entry.ending = ending_code(told.track_ending[track]);
            entry.bytes_passed_over = told.track_passed_over[track];
            full.events += entry.events;
            if (entry.ending != TRACMELD_TRACK_END_OF_TRACK || entry.bytes_passed_over != 0) {
                ++full.tracks_passed_over;
            }
        }
    }
    const size_t size = report->struct_size < sizeof full ? report->struct_size : sizeof full;
    std::memcpy(report, &full, size);
}

// A conversion that failed before it began: only the reason to report.
tracmeld_outcome reject(Reason reason, tracmeld_report* report)
{
    Conversion state;
    state.report.reason = reason;
    fill_report(state, report);
    return TRACMELD_FAILED;
}

tracmeld_outcome reject_code(tracmeld_reason code, tracmeld_report* report)
{
    if (report != nullptr && report->struct_size >= sizeof(size_t)) {
        tracmeld_report full{};
        full.struct_size = report->struct_size;
        full.outcome = TRACMELD_FAILED;
        full.reason = code;
        full.reason_track = -1;
        const size_t size = report->struct_size < sizeof full ? report->struct_size : sizeof full;
        std::memcpy(report, &full, size);
    }
    return TRACMELD_FAILED;
}

void set_options(Conversion& state, unsigned flags, tracmeld_progress_fn progress, void* context)
{
    Request& request = state.request;
    request.every_status = (flags & TRACMELD_RUNNING_STATUS) != 0 ? 0 : 1;
    request.note_off_as_on = (flags & TRACMELD_NOTE_OFF_AS_ON) != 0 ? 1 : 0;
    request.progress = progress;
    request.progress_context = context;
}

// Hands a one-shot conversion's output image to the caller and releases the rest.
tracmeld_outcome hand_out(Conversion& state, unsigned char** output, size_t* output_size,
                          tracmeld_report* report)
{
    const tracmeld_outcome outcome = outcome_code(state.report.outcome);
    fill_report(state, report);
    if (outcome == TRACMELD_MERGED || outcome == TRACMELD_COPIED) {
        *output = state.output.output_image.release();
        *output_size = state.output.output_length;
    }
    const int saved_errno = errno;
    release_images(state);
    errno = saved_errno;
    return outcome;
}

tracmeld_outcome check_call(unsigned flags, const void* output, const void* output_size,
                            tracmeld_report* report)
{
    if (output == nullptr || output_size == nullptr) {
        return reject_code(TRACMELD_REASON_BAD_ARGUMENT, report);
    }
    if ((flags & ~KNOWN_FLAGS) != 0) {
        return reject_code(TRACMELD_REASON_UNKNOWN_FLAGS, report);
    }
    return TRACMELD_MERGED;
}

#ifndef __EMSCRIPTEN__
void write_to_save(void* context, uint32_t offset, const uint8_t* data, size_t size)
{
    write_streamed(*static_cast<StreamedSave*>(context), offset, data, size);
}

// The temporary file for a conversion's output, made before the conversion
// so that the merge can write into it; false when the target is saved the
// ordinary way afterwards.
bool start_save(Conversion& state, const char* path, StreamedSave& save)
{
    try {
        if (!start_streamed_save(path, save)) {
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false; // only the paths' copies allocate, before any file is made
    }
    state.output.output_sink = write_to_save;
    state.output.output_context = &save;
    return true;
}
#endif

} // namespace

extern "C" {

tracmeld_outcome tracmeld_convert(const unsigned char* input, size_t input_size, unsigned flags,
                                  unsigned char** output, size_t* output_size)
{
    return tracmeld_convert_ex(input, input_size, flags, output, output_size, nullptr, nullptr,
                               nullptr);
}

tracmeld_outcome tracmeld_convert_ex(const unsigned char* input, size_t input_size, unsigned flags,
                                     unsigned char** output, size_t* output_size,
                                     tracmeld_report* report, tracmeld_progress_fn progress,
                                     void* context)
{
    if (output != nullptr && output_size != nullptr) {
        *output = nullptr;
        *output_size = 0;
    }
    if (check_call(flags, output, output_size, report) != TRACMELD_MERGED) {
        return TRACMELD_FAILED;
    }
    Conversion state;
    set_options(state, flags, progress, context);
    convert_image(state, input, input == nullptr ? 0 : input_size);
    return hand_out(state, output, output_size, report);
}

tracmeld_outcome tracmeld_convert_file(const char* path, unsigned flags, unsigned char** output,
                                       size_t* output_size, tracmeld_report* report,
                                       tracmeld_progress_fn progress, void* context)
{
    if (output != nullptr && output_size != nullptr) {
        *output = nullptr;
        *output_size = 0;
    }
    if (check_call(flags, output, output_size, report) != TRACMELD_MERGED) {
        return TRACMELD_FAILED;
    }
    if (path == nullptr) {
        return reject(Reason::read_error, report);
    }
    Conversion state;
    set_options(state, flags, progress, context);
    convert_file(state, path);
    return hand_out(state, output, output_size, report);
}

#ifndef __EMSCRIPTEN__
tracmeld_outcome tracmeld_convert_file_and_save(const char* input_path, const char* output_path,
                                                unsigned flags, tracmeld_report* report,
                                                tracmeld_progress_fn progress, void* context,
                                                tracmeld_save_result* saved)
{
    if (output_path == nullptr || saved == nullptr) {
        return reject_code(TRACMELD_REASON_BAD_ARGUMENT, report);
    }
    if ((flags & ~KNOWN_FLAGS) != 0) {
        return reject_code(TRACMELD_REASON_UNKNOWN_FLAGS, report);
    }
    if (input_path == nullptr) {
        return reject(Reason::read_error, report);
    }
    Conversion state;
    set_options(state, flags, progress, context);
    StreamedSave save;
    const bool streamed = start_save(state, output_path, save);
    convert_file(state, input_path);
    const tracmeld_outcome outcome = outcome_code(state.report.outcome);
    fill_report(state, report);
    if (outcome == TRACMELD_MERGED || outcome == TRACMELD_COPIED) {
        *saved = streamed ? save_result_code(finish_streamed_save(save))
                          : tracmeld_save(output_path, state.output.output_image.get(),
                                          state.output.output_length);
    } else if (streamed) {
        abandon_streamed_save(save);
    }
    const int saved_errno = errno;
    release_images(state);
    errno = saved_errno;
    return outcome;
}
#endif

void tracmeld_free(unsigned char* output)
{
    std::free(output);
}

tracmeld_converter* tracmeld_converter_new(void)
{
    return new (std::nothrow) tracmeld_converter;
}

void tracmeld_converter_free(tracmeld_converter* converter)
{
    delete converter;
}

tracmeld_outcome tracmeld_converter_run(tracmeld_converter* converter, const unsigned char* input,
                                        size_t input_size, unsigned flags,
                                        const unsigned char** output, size_t* output_size,
                                        tracmeld_report* report, tracmeld_progress_fn progress,
                                        void* context)
{
    if (output != nullptr && output_size != nullptr) {
        *output = nullptr;
        *output_size = 0;
    }
    if (converter == nullptr) {
        return reject_code(TRACMELD_REASON_BAD_ARGUMENT, report);
    }
    if (check_call(flags, output, output_size, report) != TRACMELD_MERGED) {
        return TRACMELD_FAILED;
    }
    Conversion state;
    set_options(state, flags, progress, context);
    // The converter's image is lent to the conversion and taken back; should
    // the conversion not come back, the conversion frees it.
    state.output.output_image = std::move(converter->output_image);
    state.output.output_capacity = converter->output_capacity;
    converter->output_capacity = 0;
    state.output.keep_output_room = true;
    convert_image(state, input, input == nullptr ? 0 : input_size);
    const tracmeld_outcome outcome = outcome_code(state.report.outcome);
    fill_report(state, report);
    converter->output_image = std::move(state.output.output_image);
    converter->output_capacity = state.output.output_capacity;
    if (outcome == TRACMELD_MERGED || outcome == TRACMELD_COPIED) {
        *output = converter->output_image.get();
        *output_size = state.output.output_length;
    }
    return outcome;
}

const char* tracmeld_reason_text(unsigned reason)
{
    return reason < REASON_COUNT ? REASONS[reason].text : "unknown reason";
}

const char* tracmeld_reason_name(unsigned reason)
{
    return reason < REASON_COUNT ? REASONS[reason].name : "UNKNOWN";
}

const char* tracmeld_outcome_name(unsigned outcome)
{
    switch (outcome) {
    case TRACMELD_MERGED:
        return "merged";
    case TRACMELD_COPIED:
        return "copied";
    case TRACMELD_REFUSED:
        return "refused";
    case TRACMELD_FAILED:
        return "failed";
    default:
        return "unknown";
    }
}

const char* tracmeld_version(void)
{
    return TRACMELD_VERSION;
}

} // extern "C"
