// SPDX-License-Identifier: MIT
// The C API over the conversion: one Conversion object per call, its outcome
// and reason handed to the caller as the header's codes; files read through
// files/.
#include "tracmeld/tracmeld.h"

#include "convert/convert.hpp"
#include "convert/state.hpp"
#include "words/library_words.hpp"
#ifndef __EMSCRIPTEN__
#include "files/input_file.hpp"
#include "save/save.hpp"

#include <fcntl.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#ifndef TRACMELD_VERSION
#error "TRACMELD_VERSION must be defined by the build"
#endif

static_assert(TRACMELD_MAX_INPUT_SIZE == MAX_INPUT_SIZE, "one input limit");

struct tracmeld_converter {
    OwnedImage output_image;
    size_t output_capacity = 0;
    // The input of the files it reads, kept for the next as the output is.
    OwnedImage input_image;
    size_t input_capacity = 0;
    uint16_t threads = 1; // for the merge of one large input
};

namespace
{

constexpr unsigned KNOWN_FLAGS = TRACMELD_RUNNING_STATUS | TRACMELD_NOTE_OFF_AS_ON;
// More threads than this merge no faster: beyond it the windows are too few.
constexpr unsigned MAX_MERGE_THREADS = 256;

// The words of an entry of one of the table's lists; null for a code this
// version does not know.
template <typename Entry, size_t count>
const Entry* word_of(const Entry (&entries)[count], unsigned code)
{
    return code < count ? &entries[code] : nullptr;
}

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

// What the report tells of the input itself.
struct InputFacts {
    uint32_t file_type = TRACMELD_FILE_NONE;
    bool read = false;
    uint64_t bytes = 0;
    tracmeld_reason failure = TRACMELD_REASON_NONE; // a file's, before its conversion
};

// Bytes in memory: had whole unless too large to convert.
InputFacts bytes_in_memory(const Conversion& state, size_t size)
{
    InputFacts facts;
    facts.read = state.report.reason != Reason::input_too_large;
    facts.bytes = size;
    return facts;
}

// Fills as much of the caller's report as its struct_size says it has.
void fill_report(const Conversion& state, const InputFacts& input, tracmeld_report* report)
{
    if (report == nullptr || report->struct_size < sizeof(size_t)) {
        return;
    }
    const Report& told = state.report;
    tracmeld_report full{};
    full.struct_size = report->struct_size;
    full.outcome = outcome_code(told.outcome);
    full.reason = input.failure != TRACMELD_REASON_NONE ? input.failure : reason_code(told.reason);
    full.reason_track = told.reason_track;
    full.reason_track_number =
        told.reason_track >= 0 ? static_cast<uint32_t>(told.reason_track) + 1 : 0;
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
    full.file_type = input.file_type;
    full.input_read = input.read ? 1 : 0;
    full.input_bytes = input.bytes;
    const size_t size = report->struct_size < sizeof full ? report->struct_size : sizeof full;
    std::memcpy(report, &full, size);
}

// The report of a conversion that failed for code before it converted
// anything, the header words as far as they are known.
void report_failure(const Conversion* state, tracmeld_reason code, tracmeld_report* report)
{
    if (report == nullptr || report->struct_size < sizeof(size_t)) {
        return;
    }
    tracmeld_report full{};
    full.struct_size = report->struct_size;
    full.outcome = TRACMELD_FAILED;
    full.reason = code;
    full.reason_track = -1;
    if (state != nullptr) {
        full.format = static_cast<uint16_t>(state->format);
        full.track_count = state->track_count;
        full.division = state->division;
    }
    const size_t size = report->struct_size < sizeof full ? report->struct_size : sizeof full;
    std::memcpy(report, &full, size);
}

tracmeld_outcome reject_code(tracmeld_reason code, tracmeld_report* report)
{
    report_failure(nullptr, code, report);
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
tracmeld_outcome hand_out(Conversion& state, const InputFacts& input, unsigned char** output,
                          size_t* output_size, tracmeld_report* report)
{
    const tracmeld_outcome outcome = outcome_code(state.report.outcome);
    fill_report(state, input, report);
    if (outcome == TRACMELD_MERGED || outcome == TRACMELD_COPIED) {
        *output = state.output.output_image.release();
        *output_size = state.output.output_length;
    }
    const int saved_errno = errno;
    release_images(state);
    errno = saved_errno;
    return outcome;
}

// For a catch block: why the exception failed the conversion. The library
// throws nothing but bad_alloc; anything else came from the caller's callback.
tracmeld_reason thrown_reason()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return TRACMELD_REASON_OUT_OF_MEMORY;
    } catch (...) {
        return TRACMELD_REASON_CALLBACK;
    }
}

// For a catch block: a conversion an exception ended, mostly a progress
// callback's thrown through the merge. Nothing of it is kept: its images are
// freed, and it fails with the header's words and the reason.
tracmeld_outcome fail_thrown(Conversion& state, tracmeld_report* report)
{
    const tracmeld_reason code = thrown_reason();
    release_images(state);
    report_failure(&state, code, report);
    return TRACMELD_FAILED;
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

// Clears the caller's output and checks a converter call's arguments:
// TRACMELD_MERGED when the call may go on, else TRACMELD_FAILED, reported.
tracmeld_outcome start_converter_call(const tracmeld_converter* converter, unsigned flags,
                                      const unsigned char** output, size_t* output_size,
                                      tracmeld_report* report)
{
    if (output != nullptr && output_size != nullptr) {
        *output = nullptr;
        *output_size = 0;
    }
    if (converter == nullptr) {
        return reject_code(TRACMELD_REASON_BAD_ARGUMENT, report);
    }
    return check_call(flags, output, output_size, report);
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

constexpr unsigned KNOWN_OPEN_FLAGS = TRACMELD_OPEN_NOFOLLOW;

InputFacts file_facts(const InputFile& file)
{
    InputFacts facts;
    facts.file_type = file.type;
    facts.read = file.read;
    facts.bytes = file.size;
    facts.failure = file.failure;
    return facts;
}

// errno as the header promises it: why a read failed.
void tell_read_error(const InputFile& file)
{
    if (file.failure == TRACMELD_REASON_READ_ERROR) {
        errno = file.error;
    }
}

// The rest of an opened file read into an image of the conversion's own,
// after the output image: 0 when it is there to convert.
int16_t load_rest(Conversion& state, InputFile& file)
{
    if (make_loaded_image(state, static_cast<size_t>(file.size)) != 0) {
        return -1;
    }
    if (read_input_rest(file, state.loaded_image.get()) != 0) {
        release_images(state);
        return -1;
    }
    close_input_file(file);
    return 0;
}

// Room for size bytes of input in the converter; false when out of memory.
bool reserve_input(tracmeld_converter& converter, size_t size)
{
    if (size <= converter.input_capacity) {
        return true;
    }
    converter.input_image.reset();
    converter.input_capacity = 0;
    converter.input_image = allocate_image(size);
    if (converter.input_image == nullptr) {
        return false;
    }
    converter.input_capacity = size;
    return true;
}
#endif

// A conversion into the converter's output image, which it keeps: the image is
// lent to the conversion and taken back; should the conversion not come back,
// the conversion frees it.
void use_converter(tracmeld_converter& converter, Conversion& state)
{
    state.request.merge_threads = converter.threads;
    state.output.output_image = std::move(converter.output_image);
    state.output.output_capacity = converter.output_capacity;
    converter.output_capacity = 0;
    state.output.keep_output_room = true;
}

tracmeld_outcome converter_result(tracmeld_converter& converter, Conversion& state,
                                  const InputFacts& input, const unsigned char** output,
                                  size_t* output_size, tracmeld_report* report)
{
    const tracmeld_outcome outcome = outcome_code(state.report.outcome);
    fill_report(state, input, report);
    converter.output_image = std::move(state.output.output_image);
    converter.output_capacity = state.output.output_capacity;
    if (outcome == TRACMELD_MERGED || outcome == TRACMELD_COPIED) {
        *output = converter.output_image.get();
        *output_size = state.output.output_length;
    }
    return outcome;
}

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
    try {
        set_options(state, flags, progress, context);
        const size_t size = input == nullptr ? 0 : input_size;
        convert_image(state, input, size);
        return hand_out(state, bytes_in_memory(state, size), output, output_size, report);
    } catch (...) {
        return fail_thrown(state, report);
    }
}

#ifndef __EMSCRIPTEN__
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
    Conversion state;
    InputFile file;
    try {
        set_options(state, flags, progress, context);
        if (open_input_file(state, file, AT_FDCWD, path, false) == 0 &&
            load_rest(state, file) == 0) {
            convert_loaded_image(state);
        }
    } catch (...) {
        close_input_file(file);
        return fail_thrown(state, report);
    }
    close_input_file(file);
    const tracmeld_outcome outcome = hand_out(state, file_facts(file), output, output_size, report);
    tell_read_error(file);
    return outcome;
}

namespace
{
tracmeld_outcome convert_file_and_save(uint16_t threads, const char* input_path,
                                       const char* output_path, unsigned flags,
                                       tracmeld_report* report, tracmeld_progress_fn progress,
                                       void* context, tracmeld_save_result* saved)
{
    if (output_path == nullptr || saved == nullptr) {
        return reject_code(TRACMELD_REASON_BAD_ARGUMENT, report);
    }
    if ((flags & ~KNOWN_FLAGS) != 0) {
        return reject_code(TRACMELD_REASON_UNKNOWN_FLAGS, report);
    }
    Conversion state;
    set_options(state, flags, progress, context);
    state.request.merge_threads = threads;
    InputFile file;
    // Outside the try: a callback's exception must find the temporary file
    // still known, to remove it.
    StreamedSave save;
    bool streamed = false;
    try {
        // Nothing is made for the output of a file that can't be read or whose
        // header refuses it.
        if (open_input_file(state, file, AT_FDCWD, input_path, false) == 0) {
            streamed = start_save(state, output_path, save);
            if (load_rest(state, file) == 0) {
                convert_loaded_image(state);
            }
        }
    } catch (...) {
        close_input_file(file);
        if (streamed) {
            abandon_streamed_save(save);
        }
        return fail_thrown(state, report);
    }
    close_input_file(file);
    const tracmeld_outcome outcome = outcome_code(state.report.outcome);
    fill_report(state, file_facts(file), report);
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
    tell_read_error(file);
    return outcome;
}
} // namespace

tracmeld_outcome tracmeld_convert_file_and_save(const char* input_path, const char* output_path,
                                                unsigned flags, tracmeld_report* report,
                                                tracmeld_progress_fn progress, void* context,
                                                tracmeld_save_result* saved)
{
    return convert_file_and_save(1, input_path, output_path, flags, report, progress, context,
                                 saved);
}

tracmeld_outcome tracmeld_converter_run_file_and_save(tracmeld_converter* converter,
                                                      const char* input_path,
                                                      const char* output_path, unsigned flags,
                                                      tracmeld_report* report,
                                                      tracmeld_progress_fn progress, void* context,
                                                      tracmeld_save_result* saved)
{
    if (converter == nullptr) {
        return reject_code(TRACMELD_REASON_BAD_ARGUMENT, report);
    }
    return convert_file_and_save(converter->threads, input_path, output_path, flags, report,
                                 progress, context, saved);
}
#endif

void tracmeld_converter_set_threads(tracmeld_converter* converter, unsigned threads)
{
    if (converter != nullptr) {
        converter->threads = static_cast<uint16_t>(
            threads == 0 ? 1 : (threads < MAX_MERGE_THREADS ? threads : MAX_MERGE_THREADS));
    }
}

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
    if (start_converter_call(converter, flags, output, output_size, report) != TRACMELD_MERGED) {
        return TRACMELD_FAILED;
    }
    Conversion state;
    set_options(state, flags, progress, context);
    use_converter(*converter, state);
    const size_t size = input == nullptr ? 0 : input_size;
    try {
        convert_image(state, input, size);
    } catch (...) {
        // The converter's image was lent to the conversion, which frees it:
        // the next run makes its own.
        return fail_thrown(state, report);
    }
    return converter_result(*converter, state, bytes_in_memory(state, size), output, output_size,
                            report);
}

#ifndef __EMSCRIPTEN__
tracmeld_outcome tracmeld_converter_run_file(tracmeld_converter* converter, int folder_fd,
                                             const char* path, unsigned open_flags, unsigned flags,
                                             const unsigned char** output, size_t* output_size,
                                             tracmeld_report* report, tracmeld_progress_fn progress,
                                             void* context)
{
    if (start_converter_call(converter, flags, output, output_size, report) != TRACMELD_MERGED) {
        return TRACMELD_FAILED;
    }
    if ((open_flags & ~KNOWN_OPEN_FLAGS) != 0) {
        return reject_code(TRACMELD_REASON_UNKNOWN_FLAGS, report);
    }
    Conversion state;
    set_options(state, flags, progress, context);
    use_converter(*converter, state);
    InputFile file;
    const bool no_follow = (open_flags & TRACMELD_OPEN_NOFOLLOW) != 0;
    try {
        if (open_input_file(state, file, folder_fd, path, no_follow) == 0) {
            const auto size = static_cast<size_t>(file.size);
            if (!reserve_input(*converter, size)) {
                fail_conversion(state, Reason::out_of_memory);
            } else if (read_input_rest(file, converter->input_image.get()) == 0) {
                close_input_file(file);
                convert_image(state, converter->input_image.get(), size);
            }
        }
    } catch (...) {
        close_input_file(file);
        return fail_thrown(state, report);
    }
    close_input_file(file);
    const tracmeld_outcome outcome =
        converter_result(*converter, state, file_facts(file), output, output_size, report);
    tell_read_error(file);
    return outcome;
}
#endif

const char* tracmeld_reason_text(unsigned reason)
{
    const words::ReasonWords* words = word_of(words::REASONS, reason);
    return words != nullptr ? words->text : "unknown reason";
}

const char* tracmeld_reason_name(unsigned reason)
{
    const words::ReasonWords* words = word_of(words::REASONS, reason);
    return words != nullptr ? words->name : "UNKNOWN";
}

const char* tracmeld_outcome_name(unsigned outcome)
{
    const char* const* name = word_of(words::OUTCOMES, outcome);
    return name != nullptr ? *name : "unknown";
}

const char* tracmeld_track_ending_name(unsigned ending)
{
    const char* const* name = word_of(words::TRACK_ENDINGS, ending);
    return name != nullptr ? *name : "unknown";
}

const char* tracmeld_version(void)
{
    return TRACMELD_VERSION;
}

} // extern "C"
