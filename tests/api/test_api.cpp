// SPDX-License-Identifier: MIT
// The C API as callers meet it: outcomes and reasons, the report, progress,
// converters that keep their memory, and many conversions at once.
#include "support/smf_bytes.hpp"
#include "tracmeld/tracmeld.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Drives the C API with small MIDI files built from hex and compares outcome, reason, report,
// progress and bytes. The in-memory call, wrapped by convert, serves as the reference: the tests
// of files, reused converters and threads run the same input another way and expect the same
// result. Helpers set the report's struct_size before a call and copy the output before its memory
// is freed or used again. Tests that touch the disk work in fresh temporary folders, so a listing
// shows whether a failed call left a file behind.
struct Result {
    tracmeld_outcome outcome = TRACMELD_FAILED;
    Bytes output;
    tracmeld_report report{};
    std::vector<uint32_t> progress;
};

// The context is the vector that receives the counts, so a test can compare the whole series of
// calls, their number and order included, and not just the last value.
void note_progress(void* context, uint32_t output_bytes)
{
    static_cast<std::vector<uint32_t>*>(context)->push_back(output_bytes);
}

Result convert(const Bytes& input, unsigned flags = 0)
{
    Result result;
    // The library fills the report only as far as struct_size reaches, so it has to be set before
    // the call; left at zero, the report would offer no room for the fields checked later.
    result.report.struct_size = sizeof result.report;
    unsigned char* output = nullptr;
    size_t size = 0;
    result.outcome = tracmeld_convert_ex(input.data(), input.size(), flags, &output, &size,
                                         &result.report, note_progress, &result.progress);
    // A refused or failed conversion gives no output and leaves result.output empty. The bytes are
    // copied here because the call's own buffer is freed just below, which is harmless for a null
    // pointer.
    if (output != nullptr) {
        result.output.assign(output, output + size);
    }
    tracmeld_free(output);
    return result;
}

// The first track has a Note On at tick 0 and its Note Off at tick 16 (hex 10); the second holds
// only its end. The merge is therefore the first track's bytes in a format 0 file, which keeps the
// expected output easy to write by hand.
const Bytes TWO_TRACKS = smf(1, {hex("00 90 3C 64 10 80 3C 40 00 FF 2F 00"), hex("00 FF 2F 00")});

// Runs one input per expected outcome and reason through convert and checks that the returned
// value and the report agree. An input that is neither merged nor copied must also come back
// without output bytes.
TEST(Api, EveryOutcomeAndReason)
{
    std::string null_run = "00 F8";
    for (int i = 0; i < 200; ++i) {
        null_run += " 00";
    }
    struct Case {
        const char* name;
        Bytes input;
        tracmeld_outcome outcome;
        tracmeld_reason reason;
        // Counted from 0, with -1 when the reason belongs to no track. The report's
        // reason_track_number is one higher: track 1 is told as number 2, and -1 becomes 0.
        int reason_track;
    };
    // The chunks written out as 4D 54 72 6B declare a length of 00 00 01 00, 256 bytes, but only
    // four follow. The delta-time 81 80 80 80 00 takes five bytes and stands for 2^28, one more
    // than the four-byte form of the MIDI file format can hold.
    const std::vector<Case> cases = {
        {"two tracks", TWO_TRACKS, TRACMELD_MERGED, TRACMELD_REASON_NONE, -1},
        {"format 0", smf(0, {hex("00 FF 2F 00")}), TRACMELD_COPIED, TRACMELD_REASON_NONE, -1},
        {"format 1, one track", smf(1, {hex("00 FF 2F 00")}), TRACMELD_COPIED, TRACMELD_REASON_NONE,
         -1},
        {"no MThd", concat({chunk("RIFF", Bytes(6, 0)), chunk("MTrk", hex("00 FF 2F 00"))}),
         TRACMELD_REFUSED, TRACMELD_REASON_NO_HEADER, -1},
        {"under 14 bytes", hex("4D 54 68 64 00 00 00 06 00 01"), TRACMELD_REFUSED,
         TRACMELD_REASON_NO_HEADER, -1},
        {"format 2", smf(2, {hex("00 FF 2F 00")}), TRACMELD_REFUSED, TRACMELD_REASON_FORMAT, -1},
        {"64 tracks", concat({header_chunk(1, 64), chunk("MTrk", hex("00 FF 2F 00"))}),
         TRACMELD_REFUSED, TRACMELD_REASON_TOO_MANY_TRACKS, -1},
        {"no tracks", header_chunk(1, 0), TRACMELD_REFUSED, TRACMELD_REASON_NO_TRACKS, -1},
        {"second track chunk missing",
         concat({header_chunk(1, 2), chunk("MTrk", hex("00 FF 2F 00")),
                 chunk("XTrk", hex("00 FF 2F 00"))}),
         TRACMELD_FAILED, TRACMELD_REASON_TRACK_MISSING, 1},
        {"track chunk past the end",
         concat({header_chunk(1, 2), chunk("MTrk", hex("00 FF 2F 00")),
                 hex("4D 54 72 6B 00 00 01 00 00 FF 2F 00")}),
         TRACMELD_FAILED, TRACMELD_REASON_TRACK_PAST_END, 1},
        {"third track chunk past the end",
         concat({header_chunk(1, 3), chunk("MTrk", hex("00 FF 2F 00")),
                 chunk("MTrk", hex("00 FF 2F 00")), hex("4D 54 72 6B 00 00 01 00 00 FF 2F 00")}),
         TRACMELD_FAILED, TRACMELD_REASON_TRACK_PAST_END, 2},
        {"running status with no status", smf(1, tracks_from_hex({"00 FF 2F 00", "00 3C 64"})),
         TRACMELD_FAILED, TRACMELD_REASON_NO_STATUS, 1},
        {"output image full", smf(1, tracks_from_hex({null_run, "00 FF 2F 00"})), TRACMELD_FAILED,
         TRACMELD_REASON_OUTPUT_TOO_LARGE, -1},
        {"delta-time beyond the largest form",
         smf(1, tracks_from_hex({"00 FF 2F 00", "81 80 80 80 00 90 3C 64"})), TRACMELD_FAILED,
         TRACMELD_REASON_VALUE_TOO_LARGE, 1},
        {"empty input", Bytes{}, TRACMELD_FAILED, TRACMELD_REASON_EMPTY_INPUT, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = convert(c.input);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.report.outcome, static_cast<uint32_t>(c.outcome));
        EXPECT_EQ(result.report.reason, static_cast<uint32_t>(c.reason));
        EXPECT_EQ(result.report.reason_track, c.reason_track);
        // The same track numbered from 1, as every message numbers it; 0 for none.
        EXPECT_EQ(result.report.reason_track_number, static_cast<uint32_t>(c.reason_track + 1));
        const bool converted = c.outcome == TRACMELD_MERGED || c.outcome == TRACMELD_COPIED;
        EXPECT_EQ(result.output.empty(), !converted);
        // tracmeld_reason_text answers a number it does not know with this text, so a reason that
        // has no text of its own fails here.
        EXPECT_STRNE(tracmeld_reason_text(c.reason), "unknown reason");
    }
}

// Checks exact bytes for the merge, for the copy of a single track and for the merge with both
// output flags set.
TEST(Api, OutputBytesOfEachPath)
{
    EXPECT_EQ(convert(TWO_TRACKS).output, format0_file(hex("00 90 3C 64 10 80 3C 40 00 FF 2F 00")));
    const Bytes one_track = smf(1, {hex("00 90 3C 64 10 80 3C 40 00 FF 2F 00")});
    Bytes copied = one_track;
    // The chunk's name and its length take bytes 0 to 7, so the big-endian format word lies in
    // bytes 8 and 9. Only its low byte differs between format 1 and format 0; the rest of a copied
    // file must be identical.
    copied[9] = 0; // the format word becomes 0
    EXPECT_EQ(convert(one_track).output, copied);
    EXPECT_EQ(one_track[9], 1) << "the input is never changed";
    // With the flags set, the Note Off 80 3C 40 turns into 90 3C 00, a Note On with velocity 0.
    // Its 90 is written again although the note before had the same status, because the other
    // track's end came between them.
    EXPECT_EQ(convert(TWO_TRACKS, TRACMELD_RUNNING_STATUS | TRACMELD_NOTE_OFF_AS_ON).output,
              format0_file(hex("00 90 3C 64 10 90 3C 00 00 FF 2F 00"))); // track 1 ended between
}

// Checks that a call which can't convert names the right reason and resets the caller's output
// pointer and size, which start at values no such call should leave.
TEST(Api, CallsThatCannotConvert)
{
    unsigned char* output = reinterpret_cast<unsigned char*>(&errno); // must be reset
    size_t size = 99;
    tracmeld_report report{};
    report.struct_size = sizeof report;
    // A null input counts as empty whatever length comes with it, here 10, and not as a bad
    // argument. That reason is kept for a missing place to put the output, checked below.
    EXPECT_EQ(tracmeld_convert_ex(nullptr, 10, 0, &output, &size, &report, nullptr, nullptr),
              TRACMELD_FAILED);
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(report.reason, static_cast<uint32_t>(TRACMELD_REASON_EMPTY_INPUT));

    // Flag bits this version does not know are refused, not ignored.
    EXPECT_EQ(tracmeld_convert_ex(TWO_TRACKS.data(), TWO_TRACKS.size(), 4u, &output, &size, &report,
                                  nullptr, nullptr),
              TRACMELD_FAILED);
    EXPECT_EQ(report.reason, static_cast<uint32_t>(TRACMELD_REASON_UNKNOWN_FLAGS));
    EXPECT_EQ(output, nullptr);

    EXPECT_EQ(tracmeld_convert_ex(TWO_TRACKS.data(), TWO_TRACKS.size(), 0, nullptr, &size, &report,
                                  nullptr, nullptr),
              TRACMELD_FAILED);
    EXPECT_EQ(report.reason, static_cast<uint32_t>(TRACMELD_REASON_BAD_ARGUMENT));

    // Too large to hold: refused from the size alone, before a byte is read.
    const unsigned char byte = 0;
    EXPECT_EQ(tracmeld_convert_ex(&byte, size_t{3000000000u}, 0, &output, &size, &report, nullptr,
                                  nullptr),
              TRACMELD_FAILED);
    EXPECT_EQ(report.reason, static_cast<uint32_t>(TRACMELD_REASON_INPUT_TOO_LARGE));

    // Cleared first, so that the ENOENT checked below can only come from this call.
    errno = 0;
    EXPECT_EQ(tracmeld_convert_file("/nonexistent/song.mid", 0, &output, &size, &report, nullptr,
                                    nullptr),
              TRACMELD_FAILED);
    EXPECT_EQ(report.reason, static_cast<uint32_t>(TRACMELD_REASON_READ_ERROR));
    EXPECT_EQ(errno, ENOENT);

    // The short form takes neither report nor callback. Its buffer is released with the same
    // tracmeld_free, which must also accept null.
    EXPECT_EQ(tracmeld_convert(TWO_TRACKS.data(), TWO_TRACKS.size(), 0, &output, &size),
              TRACMELD_MERGED);
    tracmeld_free(output);
    tracmeld_free(nullptr);
}

// Replaces whatever the file held before. The stream is a temporary that is flushed and closed at
// the end of the statement, so the bytes are in the file when the function returns and the library
// can open it at once.
void write_bytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened gives no value, while an empty file gives empty Bytes. Tests rely on
// the difference to tell a missing output from one without content.
std::optional<Bytes> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Converting and saving in one call gives the file the bytes, the report and
// the progress of tracmeld_convert_ex, and a target that only a converted file
// changes.
TEST(Api, ConvertFileAndSave)
{
    // mkdtemp writes the folder's final name over the six X's in the string's own buffer, so the
    // string can't be const and holds the real path afterwards.
    std::string folder = (std::filesystem::temp_directory_path() / "tracmeld-api-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string in = folder + "/in.mid";
    const std::string out = folder + "/out.mid";
    const Bytes old = hex("01 02 03");
    std::string notes;
    // Each round adds two events of four bytes, one tick apart, so notes makes 160,000 bytes of
    // track and runs to tick 40,000.
    for (int i = 0; i < 20000; ++i) {
        notes += "01 90 3C 64 01 80 3C 40 ";
    }
    // The order must match outcomes below, which is looked up by the same index. In the last input
    // the third track has the data byte 3C at tick 64 where a status is due, while its first track
    // goes on to tick 40,000.
    const Bytes inputs[] = {
        TWO_TRACKS,
        smf(1, tracks_from_hex({notes + "00 FF 2F 00", "00 C0 05 " + notes + "00 FF 2F 00"})),
        smf(0, {hex("00 FF 2F 00")}),
        smf(2, {hex("00 FF 2F 00")}),
        smf(1, tracks_from_hex({notes + "00 FF 2F 00", "10 FF 2F 00", "40 3C 64"})),
    };
    const tracmeld_outcome outcomes[] = {TRACMELD_MERGED, TRACMELD_MERGED, TRACMELD_COPIED,
                                         TRACMELD_REFUSED, TRACMELD_FAILED};
    for (const Bytes& input : inputs) {
        for (const unsigned flags : {0u, 3u}) {
            // Names the input by its first twelve bytes, so an input added to the list must be at
            // least that long. Those here all begin with a 14-byte header chunk.
            SCOPED_TRACE(to_hex(Bytes(input.begin(), input.begin() + 12)) + " flags " +
                         std::to_string(flags));
            // The in-memory conversion is the reference for the file call: outcome, report,
            // progress and the bytes that end up in the target are compared with it.
            const Result expected = convert(input, flags);
            EXPECT_EQ(expected.outcome, outcomes[&input - &inputs[0]]);
            write_bytes(in, input);
            // Written anew in each round, so that a round which must not save is checked against
            // the old three bytes and not against the output of the round before.
            write_bytes(out, old);
            Result result;
            result.report.struct_size = sizeof result.report;
            // Starts at a value other than TRACMELD_SAVED. A refused or failed conversion must
            // leave it as it is, and that is only visible when the start value can't be mistaken
            // for a successful save.
            tracmeld_save_result saved = TRACMELD_WRITE_ERROR;
            result.outcome =
                tracmeld_convert_file_and_save(in.c_str(), out.c_str(), flags, &result.report,
                                               note_progress, &result.progress, &saved);
            EXPECT_EQ(result.outcome, expected.outcome);
            // The conversion's fields as for the bytes; the input's tell of a file.
            EXPECT_EQ(
                std::memcmp(&result.report, &expected.report, offsetof(tracmeld_report, file_type)),
                0);
            EXPECT_EQ(result.report.file_type, static_cast<uint32_t>(TRACMELD_FILE_REGULAR));
            EXPECT_EQ(result.report.input_read, expected.report.input_read);
            EXPECT_EQ(result.report.input_bytes, input.size());
            EXPECT_EQ(result.progress, expected.progress);
            const bool converted =
                expected.outcome == TRACMELD_MERGED || expected.outcome == TRACMELD_COPIED;
            EXPECT_EQ(saved, converted ? TRACMELD_SAVED : TRACMELD_WRITE_ERROR);
            EXPECT_EQ(read_bytes(out), converted ? expected.output : old);
        }
    }

    tracmeld_report report{};
    report.struct_size = sizeof report;
    // Now starts at TRACMELD_SAVED, the other way round from the loop: the calls below have
    // nothing to save, and the check after the missing input shows that they did not set it.
    tracmeld_save_result saved = TRACMELD_SAVED;
    EXPECT_EQ(
        tracmeld_convert_file_and_save(in.c_str(), nullptr, 0, &report, nullptr, nullptr, &saved),
        TRACMELD_FAILED);
    EXPECT_EQ(report.reason, static_cast<uint32_t>(TRACMELD_REASON_BAD_ARGUMENT));
    EXPECT_EQ(tracmeld_convert_file_and_save(in.c_str(), out.c_str(), 0, &report, nullptr, nullptr,
                                             nullptr),
              TRACMELD_FAILED);
    EXPECT_EQ(report.reason, static_cast<uint32_t>(TRACMELD_REASON_BAD_ARGUMENT));
    EXPECT_EQ(tracmeld_convert_file_and_save(in.c_str(), out.c_str(), 4u, &report, nullptr, nullptr,
                                             &saved),
              TRACMELD_FAILED);
    EXPECT_EQ(report.reason, static_cast<uint32_t>(TRACMELD_REASON_UNKNOWN_FLAGS));
    write_bytes(out, old);
    errno = 0;
    EXPECT_EQ(tracmeld_convert_file_and_save((folder + "/missing.mid").c_str(), out.c_str(), 0,
                                             &report, nullptr, nullptr, &saved),
              TRACMELD_FAILED);
    EXPECT_EQ(report.reason, static_cast<uint32_t>(TRACMELD_REASON_READ_ERROR));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(saved, TRACMELD_SAVED); // not set: nothing to save
    EXPECT_EQ(read_bytes(out), old);

    // A folder that takes no file: the conversion runs, the save fails.
    write_bytes(in, TWO_TRACKS);
    // The outcome speaks for the conversion alone and stays TRACMELD_MERGED. That the file was not
    // written is told only by saved and errno, so a caller has to look at both.
    EXPECT_EQ(tracmeld_convert_file_and_save(in.c_str(), (folder + "/missing/out.mid").c_str(), 0,
                                             &report, nullptr, nullptr, &saved),
              TRACMELD_MERGED);
    EXPECT_EQ(saved, TRACMELD_SAVE_ERROR);
    EXPECT_EQ(errno, ENOENT);
    std::filesystem::remove_all(folder);
}

// A C++ progress callback that throws: the exception stops at the C API, the
// conversion fails with a reason of its own (a bad_alloc as out of memory),
// and nothing is left of it, no memory (LeakSanitizer looks at the exit of
// the sanitizer build's run) nor any file. A converter goes on as before.
void throw_on_progress(void* context, uint32_t /*output_bytes*/)
{
    // The context must point to a bool that outlives the call. True throws bad_alloc, which the
    // tests expect as OUT_OF_MEMORY; false throws a runtime_error, expected as CALLBACK.
    if (*static_cast<const bool*>(context)) {
        throw std::bad_alloc();
    }
    throw std::runtime_error("the caller's own failure");
}

TEST(Api, ThrowingCallbackFailsTheConversionAndLeavesNothing)
{
    std::string folder = (std::filesystem::temp_directory_path() / "tracmeld-api-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string in = folder + "/in.mid";
    const std::string out = folder + "/out.mid";
    std::string notes;
    // The track must be long enough for the merge to report progress, or the callback would never
    // run and nothing would throw. At 160,000 bytes it is far beyond the 1046 bytes of output at
    // which another test here sees the first report.
    for (int i = 0; i < 20000; ++i) {
        notes += "01 90 3C 64 01 80 3C 40 ";
    }
    const Bytes input = smf(1, tracks_from_hex({notes + "00 FF 2F 00", "00 FF 2F 00"}));
    const Bytes old = hex("01 02 03");
    write_bytes(in, input);
    // One converter serves all the throwing rounds and then a normal run at the end, which shows
    // that an exception leaves it fit for use.
    tracmeld_converter* converter = tracmeld_converter_new();
    ASSERT_NE(converter, nullptr);
    enum Entry { convert_ex, convert_file, convert_file_and_save, converter_run };
    for (const Entry entry : {convert_ex, convert_file, convert_file_and_save, converter_run}) {
        // Not const, because its address is handed to the callback as a void* context. It also
        // selects the expected reason further down.
        for (bool out_of_memory : {false, true}) {
            SCOPED_TRACE(std::to_string(entry) + (out_of_memory ? " bad_alloc" : " other"));
            write_bytes(out, old);
            tracmeld_report report{};
            report.struct_size = sizeof report;
            unsigned char* output = nullptr;
            const unsigned char* kept = nullptr;
            // Starts at 1 so that the reset to 0 can be seen. For the same reason outcome starts
            // at TRACMELD_MERGED, which a failing call has to replace.
            size_t size = 1;
            tracmeld_save_result saved = TRACMELD_WRITE_ERROR;
            tracmeld_outcome outcome = TRACMELD_MERGED;
            switch (entry) {
            case convert_ex:
                outcome = tracmeld_convert_ex(input.data(), input.size(), 0, &output, &size,
                                              &report, throw_on_progress, &out_of_memory);
                break;
            case convert_file:
                outcome = tracmeld_convert_file(in.c_str(), 0, &output, &size, &report,
                                                throw_on_progress, &out_of_memory);
                break;
            case convert_file_and_save:
                // This call has no size parameter, so the value is set by hand to satisfy the
                // check shared by all four entries.
                size = 0;
                outcome = tracmeld_convert_file_and_save(in.c_str(), out.c_str(), 0, &report,
                                                         throw_on_progress, &out_of_memory, &saved);
                break;
            case converter_run:
                outcome = tracmeld_converter_run(converter, input.data(), input.size(), 0, &kept,
                                                 &size, &report, throw_on_progress, &out_of_memory);
                break;
            }
            EXPECT_EQ(outcome, TRACMELD_FAILED);
            EXPECT_EQ(report.outcome, static_cast<uint32_t>(TRACMELD_FAILED));
            EXPECT_EQ(report.reason,
                      static_cast<uint32_t>(out_of_memory ? TRACMELD_REASON_OUT_OF_MEMORY
                                                          : TRACMELD_REASON_CALLBACK));
            EXPECT_EQ(report.reason_track, -1);
            // The header had been read before the callback threw, so the failed report still tells
            // both tracks, while reason_track stays -1 because no track is to blame.
            EXPECT_EQ(report.track_count, 2u);
            EXPECT_EQ(output, nullptr);
            EXPECT_EQ(kept, nullptr);
            EXPECT_EQ(size, 0u);
            EXPECT_EQ(saved, TRACMELD_WRITE_ERROR); // not set: nothing to save
            EXPECT_EQ(read_bytes(out), old);
            std::vector<std::string> names;
            for (const auto& file : std::filesystem::directory_iterator(folder)) {
                names.push_back(file.path().filename().string());
            }
            // A directory is listed in no particular order. Once sorted, the names can be compared
            // as a whole, and a temporary file left by a failed save would show up as an extra
            // one.
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"in.mid", "out.mid"}));
        }
    }
    const Result expected = convert(input);
    const unsigned char* output = nullptr;
    size_t size = 0;
    // Report, callback and context are all null here, which a run must accept.
    ASSERT_EQ(tracmeld_converter_run(converter, input.data(), input.size(), 0, &output, &size,
                                     nullptr, nullptr, nullptr),
              TRACMELD_MERGED);
    // The output lies in the converter's own memory. It is compared before the converter is freed
    // and is not passed to tracmeld_free.
    EXPECT_EQ(Bytes(output, output + size), expected.output);
    tracmeld_converter_free(converter);
    EXPECT_STREQ(tracmeld_reason_name(TRACMELD_REASON_CALLBACK), "CALLBACK");
    EXPECT_STREQ(tracmeld_reason_text(TRACMELD_REASON_CALLBACK), "the progress callback failed");
    std::filesystem::remove_all(folder);
}

// Each of the three tracks ends in its own way: with bytes behind its end, with no end at all, and
// in the middle of an event. Such tracks are merged as far as they go and described in the report,
// not failed.
TEST(Api, ReportTellsWhatWasPassedOver)
{
    const Bytes input = concat({smf(1, tracks_from_hex({
                                           "00 90 3C 64, 10 FF 2F 00, 00 90 3D 64", // 4 behind
                                           "00 91 40 64, 60 81 40 40",              // no end
                                           "00 92 40 64, 10 92 41",                 // cut short
                                       })),
                                hex("00 01 02")});
    const Result result = convert(input);
    ASSERT_EQ(result.outcome, TRACMELD_MERGED);
    const tracmeld_report& report = result.report;
    EXPECT_EQ(report.format, 1u);
    EXPECT_EQ(report.track_count, 3u);
    EXPECT_EQ(report.division, 480u);
    // One event from the first track, two from the second and one from the third. The first
    // track's note behind its end is not counted, nor is the third's event that is cut short.
    EXPECT_EQ(report.events, 4u);
    EXPECT_EQ(report.bytes_after_tracks, 3u);
    // All three tracks count, the second too, although its own number of bytes passed over is 0:
    // having no end is enough.
    EXPECT_EQ(report.tracks_passed_over, 3u);
    EXPECT_EQ(report.merge_ran, 1u);
    EXPECT_EQ(report.merge_bytes, result.output.size());
    // One row for each track: events, ending, bytes passed over. Behind the first track's end lie
    // the four bytes 00 90 3D 64; of the third track's last three bytes, 10 92 41, two are
    // counted.
    const uint32_t expected[3][3] = {
        {1, TRACMELD_TRACK_END_OF_TRACK, 4},
        {2, TRACMELD_TRACK_NO_END, 0},
        {1, TRACMELD_TRACK_INSIDE_EVENT, 2},
    };
    for (int track = 0; track < 3; ++track) {
        SCOPED_TRACE(track);
        EXPECT_EQ(report.tracks[track].events, expected[track][0]);
        EXPECT_EQ(report.tracks[track].ending, expected[track][1]);
        EXPECT_EQ(report.tracks[track].bytes_passed_over, expected[track][2]);
    }
}

// Pins down when the callback is called, with a track small enough to work out the numbers by
// hand.
TEST(Api, ProgressAsTheMergeGrows)
{
    std::string events;
    for (int i = 0; i < 600; ++i) {
        events += i % 2 == 0 ? "01 90 3C 64 " : "01 80 3C 40 ";
    }
    const Result result = convert(smf(1, tracks_from_hex({events + "00 FF 2F 00", "00 FF 2F 00"})));
    ASSERT_EQ(result.outcome, TRACMELD_MERGED);
    // A format 0 file starts with 22 bytes of headers, 14 for the file and 8 for its track. The
    // reports come after 1024 and 2048 bytes of events, at 22 + 1024 = 1046 and 22 + 2048 = 2070.
    // The end of the merge brings no further call.
    EXPECT_EQ(result.progress, (std::vector<uint32_t>{1046, 2070}));
    // 600 events of four bytes, the four bytes of the track's end and 22 bytes of headers: 2400 +
    // 4 + 22 = 2426.
    EXPECT_EQ(result.report.merge_bytes, 2426u);
}

// A caller built with a shorter report passes a smaller struct_size, and a write beyond it would
// hit that caller's other memory. The test plays such a caller with a full-sized report that
// claims to end before merge_ran.
TEST(Api, ShorterReportOfAnOlderCallerIsFilledOnlyAsFarAsItReaches)
{
    struct OldReport {
        tracmeld_report report;
    } old{};
    // Fills the whole report with a pattern that the library would not write by chance, and must
    // come before struct_size is set, which it would overwrite. A later field that still reads
    // 0xABABABAB was not touched.
    std::memset(&old, 0xAB, sizeof old);
    old.report.struct_size = offsetof(tracmeld_report, merge_ran);
    unsigned char* output = nullptr;
    size_t size = 0;
    tracmeld_convert_ex(TWO_TRACKS.data(), TWO_TRACKS.size(), 0, &output, &size, &old.report,
                        nullptr, nullptr);
    tracmeld_free(output);
    // The library must leave the caller's size as it was and not replace it with that of its own,
    // longer struct.
    EXPECT_EQ(old.report.struct_size, offsetof(tracmeld_report, merge_ran));
    EXPECT_EQ(old.report.track_count, 2u);
    EXPECT_EQ(old.report.merge_ran, 0xABABABABu);
}

// Runs inputs of different kinds through one converter and compares each result with a one-shot
// call, so anything carried over from an earlier run would show. The first input comes again at
// the end, after a refused one and one with more tracks.
TEST(Api, ConverterKeepsItsMemoryAndGivesTheSameBytes)
{
    tracmeld_converter* converter = tracmeld_converter_new();
    ASSERT_NE(converter, nullptr);
    const std::vector<Bytes> inputs = {
        TWO_TRACKS, smf(0, {hex("00 FF 2F 00")}), smf(2, {hex("00 FF 2F 00")}),
        smf(1, {hex("00 C0 01 00 FF 2F 00"), hex("00 C1 02 00 FF 2F 00"), hex("00 FF 2F 00")}),
        TWO_TRACKS};
    for (const Bytes& input : inputs) {
        for (unsigned flags = 0; flags < 4; ++flags) {
            const Result expected = convert(input, flags);
            const unsigned char* output = nullptr;
            size_t size = 0;
            tracmeld_report report{};
            report.struct_size = sizeof report;
            const tracmeld_outcome outcome =
                tracmeld_converter_run(converter, input.data(), input.size(), flags, &output, &size,
                                       &report, nullptr, nullptr);
            EXPECT_EQ(outcome, expected.outcome);
            // For the refused format 2 file the range is empty, just as the reference output is.
            // The comparison is made before the next run, which may use the same memory again.
            EXPECT_EQ(Bytes(output, output + size), expected.output);
        }
    }
    tracmeld_converter_free(converter);
    // Freeing a null converter must do nothing, so callers can free without a check.
    tracmeld_converter_free(nullptr);
}

// A file of its own for each seed, with events at equal and interleaved times.
Bytes generated_file(unsigned seed)
{
    std::vector<Bytes> tracks;
    // From 2 to 21 tracks, depending on the seed: seed 0 gives 2 and seed 19 gives 21. The event
    // count below varies from 200 to 249 in the same way.
    const unsigned track_count = 2 + seed % 20;
    for (unsigned t = 0; t < track_count; ++t) {
        Bytes track;
        for (unsigned i = 0; i < 200 + seed % 50; ++i) {
            // Lies between 0 and 96, so it serves as a data byte as it stands. For seed 1, track
            // 2, event 3 it is (31 + 14 + 39) % 97 = 84, which gives the bytes 04 92 54 03:
            // delta-time 4, Note On for channel nibble 2, note 84, velocity 3.
            const unsigned mix = (seed * 31 + t * 7 + i * 13) % 97;
            track.push_back(static_cast<uint8_t>(mix % 5));
            // There may be more than 16 tracks while the channel has four bits, so t is reduced;
            // tracks 0 and 16 share a channel.
            track.push_back(static_cast<uint8_t>((mix % 2 == 0 ? 0x90 : 0x80) | t % 16));
            track.push_back(static_cast<uint8_t>(mix));
            track.push_back(static_cast<uint8_t>(i % 128));
        }
        const Bytes end = hex("00 FF 2F 00");
        track.insert(track.end(), end.begin(), end.end());
        tracks.push_back(track);
    }
    return smf(1, tracks);
}

// A file above the size from which a merge takes the windows, of tracks that
// mix channel events under running status, Note Offs, meta and sysex events.
Bytes large_file()
{
    std::vector<Bytes> tracks;
    // A fixed start value makes the same file on every run. The multiplication below wraps at 32
    // bits, as unsigned arithmetic does, and the draws are taken from the bits of the result.
    uint32_t seed = 2026;
    for (unsigned t = 0; t < 6; ++t) {
        Bytes track;
        while (track.size() < size_t{900} * 1024) {
            seed = seed * 1103515245u + 12345u;
            // A number from 0 to 99 that picks the kind of event: 0 and 1 a text event, 2 a sysex
            // event, 3 to 59 a channel event with its status, and 60 to 99 one that leaves the
            // status out.
            const unsigned draw = (seed >> 8) % 100;
            // From 0 to 2 ticks, so the delta-time is always a single byte. The repair at the end
            // of the function depends on this when it looks at byte 1 of a track.
            track.push_back(static_cast<uint8_t>((seed >> 4) % 3));
            if (draw < 2) {
                const Bytes meta = hex("FF 01 03 61 62 63");
                track.insert(track.end(), meta.begin(), meta.end());
            } else if (draw < 3) {
                const Bytes sysex = hex("F0 03 7E 7F F7");
                track.insert(track.end(), sysex.begin(), sysex.end());
            } else {
                if (draw < 60) { // else running status: the status stays 90 or 80 of the track
                    track.push_back(static_cast<uint8_t>((draw % 2 == 0 ? 0x90 : 0x80) | t));
                }
                track.push_back(static_cast<uint8_t>(seed % 128));
                track.push_back(static_cast<uint8_t>((seed >> 16) % 128));
            }
        }
        const Bytes end = hex("00 FF 2F 00");
        track.insert(track.end(), end.begin(), end.end());
        tracks.push_back(track);
    }
    // A first track that starts on a channel event with a status.
    tracks[0].insert(tracks[0].begin(), {0x00, 0x90, 0x3C, 0x64});
    // A track whose first event was drawn without a status has no earlier one to go on and would
    // fail the conversion. Its byte 1 is then a data byte below 0x80, and a 90 is put in front of
    // it. The first track already begins with a status.
    for (Bytes& track : tracks) {
        if (track[1] < 0x80) {
            track.insert(track.begin() + 1, 0x90);
        }
    }
    return smf(1, tracks);
}

// A converter's threads merge a large file in windows: the same bytes, report
// and progress as on one thread, in memory and saved to a file.
TEST(Api, ConverterThreadsMergeALargeFileToTheSameBytes)
{
    const Bytes input = large_file();
    // Below this size the threads would not be put to work and the comparisons would prove little.
    // Six tracks of at least 900 KiB make more than 5.2 MiB, above the 4 MiB asked for.
    ASSERT_GT(input.size(), 4u << 20);
    std::string folder = (std::filesystem::temp_directory_path() / "tracmeld-api-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string in = folder + "/in.mid";
    const std::string out = folder + "/out.mid";
    write_bytes(in, input);
    tracmeld_converter* converter = tracmeld_converter_new();
    ASSERT_NE(converter, nullptr);
    for (unsigned flags = 0; flags < 4; ++flags) {
        // convert uses no converter and no thread setting, so its result is the reference for
        // every number of threads that follows.
        const Result expected = convert(input, flags);
        ASSERT_EQ(expected.outcome, TRACMELD_MERGED);
        // Includes 0 and a number far above what a machine is likely to have. Both must be
        // accepted, and neither may change the bytes, the report or the progress.
        for (const unsigned threads : {0u, 2u, 8u, 1000u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, flags " + std::to_string(flags));
            tracmeld_converter_set_threads(converter, threads);
            Result result;
            result.report.struct_size = sizeof result.report;
            const unsigned char* output = nullptr;
            size_t size = 0;
            result.outcome =
                tracmeld_converter_run(converter, input.data(), input.size(), flags, &output, &size,
                                       &result.report, note_progress, &result.progress);
            EXPECT_EQ(result.outcome, expected.outcome);
            EXPECT_TRUE(Bytes(output, output + size) == expected.output);
            // Every field, the struct's padding at its end left out.
            EXPECT_EQ(std::memcmp(&result.report, &expected.report,
                                  offsetof(tracmeld_report, reason_track_number)),
                      0);
            // The comparison of raw memory stops in front of this field, so it is compared by
            // itself.
            EXPECT_EQ(result.report.reason_track_number, expected.report.reason_track_number);
            EXPECT_EQ(result.progress, expected.progress);

            tracmeld_report saved_report{};
            saved_report.struct_size = sizeof saved_report;
            std::vector<uint32_t> saved_progress;
            tracmeld_save_result saved = TRACMELD_WRITE_ERROR;
            EXPECT_EQ(tracmeld_converter_run_file_and_save(converter, in.c_str(), out.c_str(),
                                                           flags, &saved_report, note_progress,
                                                           &saved_progress, &saved),
                      TRACMELD_MERGED);
            EXPECT_EQ(saved, TRACMELD_SAVED);
            EXPECT_TRUE(read_bytes(out) == expected.output);
            EXPECT_EQ(saved_progress, expected.progress);
            EXPECT_EQ(saved_report.merge_bytes, expected.report.merge_bytes);
            EXPECT_EQ(saved_report.events, expected.report.events);
        }
    }
    // A callback's exception on the way fails the conversion and keeps nothing.
    tracmeld_converter_set_threads(converter, 8);
    bool bad_alloc = false;
    tracmeld_report report{};
    report.struct_size = sizeof report;
    tracmeld_save_result saved = TRACMELD_SAVED;
    // Removes the output of the last good run; otherwise the check that no output exists after the
    // failed conversion would find that old file.
    std::filesystem::remove(out);
    EXPECT_EQ(tracmeld_converter_run_file_and_save(converter, in.c_str(), out.c_str(), 0, &report,
                                                   throw_on_progress, &bad_alloc, &saved),
              TRACMELD_FAILED);
    EXPECT_EQ(report.reason, static_cast<uint32_t>(TRACMELD_REASON_CALLBACK));
    EXPECT_FALSE(std::filesystem::exists(out));
    // Only in.mid may be left. The output is missing by the check above, so any further entry
    // would be a temporary file that the failed save did not remove.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(tracmeld_converter_run_file_and_save(nullptr, in.c_str(), out.c_str(), 0, &report,
                                                   nullptr, nullptr, &saved),
              TRACMELD_FAILED);
    EXPECT_EQ(report.reason, static_cast<uint32_t>(TRACMELD_REASON_BAD_ARGUMENT));
    // Setting threads on a null converter must be harmless, as freeing one is.
    tracmeld_converter_set_threads(nullptr, 4);
    tracmeld_converter_free(converter);
    std::filesystem::remove_all(folder);
}

// The expected results are worked out one at a time before any thread starts. The threads then
// only convert and store, and the comparisons wait until all of them have been joined.
TEST(Api, ManyThreadsGetTheBytesOfOneAtATime)
{
    constexpr unsigned FILES = 64;
    std::vector<Bytes> inputs;
    std::vector<Result> expected;
    for (unsigned seed = 0; seed < FILES; ++seed) {
        inputs.push_back(generated_file(seed));
        expected.push_back(convert(inputs.back(), seed % 4));
        ASSERT_EQ(expected.back().outcome, TRACMELD_MERGED);
    }
    constexpr unsigned THREADS = 8;
    // Given its full length before the threads start, so it never moves. Each thread appends only
    // to its own inner vector, which is why no lock is needed.
    std::vector<std::vector<Result>> results(THREADS);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < THREADS; ++t) {
        // The thread's number is captured by value because the loop goes on changing it.
        // Everything else is taken by reference and must live until the threads are joined.
        threads.emplace_back([&, t] {
            // Half the threads keep a converter, half make one-shot calls.
            tracmeld_converter* converter = t % 2 == 0 ? tracmeld_converter_new() : nullptr;
            for (unsigned i = 0; i < FILES; ++i) {
                // Each thread goes through all 64 files from a starting point of its own: thread 3
                // begins with file 15 and, after file 63, goes on with file 0. The check after the
                // join uses the same formula to find which file a result belongs to.
                const unsigned file = (i + t * 5) % FILES;
                if (converter == nullptr) {
                    results[t].push_back(convert(inputs[file], file % 4));
                    continue;
                }
                Result result;
                result.report.struct_size = sizeof result.report;
                const unsigned char* output = nullptr;
                size_t size = 0;
                result.outcome = tracmeld_converter_run(converter, inputs[file].data(),
                                                        inputs[file].size(), file % 4, &output,
                                                        &size, &result.report, nullptr, nullptr);
                // Copied at once, because the converter's next run may overwrite its output.
                result.output.assign(output, output + size);
                results[t].push_back(result);
            }
            tracmeld_converter_free(converter);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (unsigned t = 0; t < THREADS; ++t) {
        for (unsigned i = 0; i < FILES; ++i) {
            const unsigned file = (i + t * 5) % FILES;
            EXPECT_EQ(results[t][i].outcome, expected[file].outcome);
            EXPECT_EQ(results[t][i].output, expected[file].output)
                << "thread " << t << " file " << file;
        }
    }
}

// A fresh folder, open as a descriptor too, removed with the object.
class Folder
{
  public:
    // When the folder can't be made, the path stays empty and the descriptor -1. A constructor
    // can't use gtest's ASSERT macros, so tests that need the folder check fd() themselves.
    Folder()
    {
        std::string name =
            (std::filesystem::temp_directory_path() / "tracmeld-files-XXXXXX").string();
        if (mkdtemp(name.data()) != nullptr) {
            path_ = name;
            fd_ = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
    }
    ~Folder()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        std::error_code ignored;
        // The overload with an error code reports a failed removal there instead of throwing out
        // of a destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would close the same descriptor and remove the same folder a second time, possibly
    // while the first object is still in use.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    int fd() const { return fd_; }

  private:
    std::string path_;
    int fd_ = -1;
};

struct FileRun {
    tracmeld_outcome outcome = TRACMELD_FAILED;
    Bytes output;
    tracmeld_report report{};
    int error = 0; // errno after the call
};

// Runs a kept converter on a path relative to folder_fd. errno is cleared before the call and read
// straight after it, since the copy of the output that follows could change it. The output is
// copied because it belongs to the converter, and an empty range is what a failure leaves.
FileRun run_file(tracmeld_converter* converter, int folder_fd, const char* path,
                 unsigned open_flags = 0, unsigned flags = 0)
{
    FileRun run;
    run.report.struct_size = sizeof run.report;
    const unsigned char* output = nullptr;
    size_t size = 0;
    errno = 0;
    run.outcome = tracmeld_converter_run_file(converter, folder_fd, path, open_flags, flags,
                                              &output, &size, &run.report, nullptr, nullptr);
    run.error = errno;
    run.output.assign(output, output + size);
    return run;
}

// The one-shot counterpart of run_file, filling the same FileRun so that both can be checked in
// one loop. Here the output belongs to the caller and has to be freed after it is copied.
FileRun convert_file(const std::string& path, unsigned flags = 0)
{
    FileRun run;
    run.report.struct_size = sizeof run.report;
    unsigned char* output = nullptr;
    size_t size = 0;
    errno = 0;
    run.outcome =
        tracmeld_convert_file(path.c_str(), flags, &output, &size, &run.report, nullptr, nullptr);
    run.error = errno;
    if (output != nullptr) {
        run.output.assign(output, output + size);
    }
    tracmeld_free(output);
    return run;
}

// A file of the given size whose first bytes are start and the rest a hole:
// it reads as zeros and takes no room on disk.
void write_sparse(const std::string& path, const Bytes& start, off_t size)
{
    write_bytes(path, start);
    // An ASSERT in a helper returns from the helper only, and needs it to return void; the calling
    // test goes on.
    ASSERT_EQ(truncate(path.c_str(), size), 0) << std::strerror(errno);
}

// Whatever the file is, a converter reads it as the bytes tracmeld_convert_ex
// converts: relative to a folder's descriptor or by a path of its own, through
// the memory it keeps from a larger file to a smaller one and back, as the
// one-shot calls read it.
TEST(Api, FilesReadAsTheirBytesConvert)
{
    const Folder folder;
    ASSERT_GE(folder.fd(), 0);
    std::string notes;
    for (int i = 0; i < 30000; ++i) {
        notes += "01 90 3C 64 01 80 3C 40 ";
    }
    const Bytes large = smf(1, tracks_from_hex({notes + "00 FF 2F 00", "00 FF 2F 00"}));
    // The large input comes first and last, with small, refused, cut short and empty ones between,
    // so the converter's memory is used for a much smaller file and then for a large one again.
    // Bytes left from an earlier file would change a result.
    const std::vector<Bytes> inputs = {large,
                                       TWO_TRACKS,
                                       smf(0, {hex("00 FF 2F 00")}),
                                       smf(2, {hex("00 FF 2F 00")}),
                                       hex("4D 54 68 64 00 00 00 06 00 01"),
                                       Bytes{},
                                       smf(1, tracks_from_hex({"00 FF 2F 00", "00 3C 64"})),
                                       large};
    tracmeld_converter* converter = tracmeld_converter_new();
    ASSERT_NE(converter, nullptr);
    for (const Bytes& input : inputs) {
        for (const unsigned flags : {0u, 3u}) {
            SCOPED_TRACE(std::to_string(input.size()) + " bytes, flags " + std::to_string(flags));
            write_bytes(folder.file("in.mid"), input);
            const Result expected = convert(input, flags);
            // Three ways to the same file: relative to the folder's descriptor, by its full path
            // with links not followed, and through the one-shot call.
            const FileRun runs[] = {
                run_file(converter, folder.fd(), "in.mid", 0, flags),
                run_file(converter, AT_FDCWD, folder.file("in.mid").c_str(), TRACMELD_OPEN_NOFOLLOW,
                         flags),
                convert_file(folder.file("in.mid"), flags),
            };
            for (const FileRun& run : runs) {
                EXPECT_EQ(run.outcome, expected.outcome);
                EXPECT_EQ(run.output, expected.output);
                // Only the fields before file_type can agree with the in-memory call, since those
                // from there on describe where the input came from. They are checked one by one
                // below.
                EXPECT_EQ(std::memcmp(&run.report, &expected.report,
                                      offsetof(tracmeld_report, file_type)),
                          0);
                EXPECT_EQ(run.report.file_type, static_cast<uint32_t>(TRACMELD_FILE_REGULAR));
                // The input counts as read even when it is refused or empty; only a file that
                // could not be taken as input gives 0.
                EXPECT_EQ(run.report.input_read, 1u);
                EXPECT_EQ(run.report.input_bytes, input.size());
            }
            EXPECT_EQ(expected.report.file_type, static_cast<uint32_t>(TRACMELD_FILE_NONE));
            EXPECT_EQ(expected.report.input_read, 1u);
            EXPECT_EQ(expected.report.input_bytes, input.size());
        }
    }
    tracmeld_converter_free(converter);
}

// What a path names when it is not a regular file to read. Nothing is read
// from it and nothing waits on it: the alarm ends the test if a call blocks.
TEST(Api, WhatIsNoRegularFileIsNeitherReadNorWaitedFor)
{
    const Folder folder;
    ASSERT_GE(folder.fd(), 0);
    write_bytes(folder.file("song.mid"), TWO_TRACKS);
    ASSERT_EQ(mkdir(folder.file("folder.mid").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(folder.file("fifo.mid").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(folder.file("fed fifo.mid").c_str(), 0644), 0);
    // A writer holds this one open with a whole file waiting in it.
    const int feeder = open(folder.file("fed fifo.mid").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(feeder, 0);
    // The 46 bytes fit in the pipe's buffer, so the write returns without a reader. A call that
    // did read the FIFO would find a complete, valid file in it.
    ASSERT_EQ(write(feeder, TWO_TRACKS.data(), TWO_TRACKS.size()),
              static_cast<ssize_t>(TWO_TRACKS.size()));
    ASSERT_EQ(symlink("/dev/null", folder.file("device.mid").c_str()), 0);
    ASSERT_EQ(symlink("song.mid", folder.file("link.mid").c_str()), 0);
    ASSERT_EQ(symlink("gone.mid", folder.file("dangling.mid").c_str()), 0);
    // A link to the folder itself, used as the first component of a path. It shows that NOFOLLOW
    // applies to the last component and still lets "here/song.mid" through.
    ASSERT_EQ(symlink(".", folder.file("here").c_str()), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = folder.file("socket.mid");
    // A socket's address has a small fixed room for its path. The strict comparison keeps one byte
    // for the closing null that is copied along with it.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        const char* path;
        unsigned open_flags;
        tracmeld_reason reason;
        tracmeld_file_type type;
        int error; // errno after a read error
    };
    const Case cases[] = {
        {"missing.mid", 0, TRACMELD_REASON_READ_ERROR, TRACMELD_FILE_NONE, ENOENT},
        {"song.mid/in.mid", 0, TRACMELD_REASON_READ_ERROR, TRACMELD_FILE_NONE, ENOTDIR},
        {"folder.mid", 0, TRACMELD_REASON_READ_ERROR, TRACMELD_FILE_FOLDER, EISDIR},
        {"fifo.mid", 0, TRACMELD_REASON_NOT_REGULAR, TRACMELD_FILE_FIFO, 0},
        {"fed fifo.mid", 0, TRACMELD_REASON_NOT_REGULAR, TRACMELD_FILE_FIFO, 0},
        {"device.mid", 0, TRACMELD_REASON_NOT_REGULAR, TRACMELD_FILE_CHARACTER_DEVICE, 0},
        {"socket.mid", 0, TRACMELD_REASON_NOT_REGULAR, TRACMELD_FILE_SOCKET, 0},
        {"dangling.mid", 0, TRACMELD_REASON_READ_ERROR, TRACMELD_FILE_NONE, ENOENT},
        // Only the last component is not followed.
        {"link.mid", TRACMELD_OPEN_NOFOLLOW, TRACMELD_REASON_NOT_REGULAR,
         TRACMELD_FILE_SYMBOLIC_LINK, 0},
        {"dangling.mid", TRACMELD_OPEN_NOFOLLOW, TRACMELD_REASON_NOT_REGULAR,
         TRACMELD_FILE_SYMBOLIC_LINK, 0},
        {"here/link.mid", TRACMELD_OPEN_NOFOLLOW, TRACMELD_REASON_NOT_REGULAR,
         TRACMELD_FILE_SYMBOLIC_LINK, 0},
        {"here/song.mid", TRACMELD_OPEN_NOFOLLOW, TRACMELD_REASON_NONE, TRACMELD_FILE_REGULAR, 0},
        {"link.mid", 0, TRACMELD_REASON_NONE, TRACMELD_FILE_REGULAR, 0},
    };
    // Without this limit, a call that waited for a writer on the empty FIFO would hang the test
    // run. The alarm is switched off again after the last case.
    alarm(30);
    tracmeld_converter* converter = tracmeld_converter_new();
    ASSERT_NE(converter, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.open_flags != 0 ? " not followed" : ""));
        std::vector<FileRun> runs = {run_file(converter, folder.fd(), c.path, c.open_flags)};
        // Only the converter's call takes open flags, so the one-shot calls join in where the
        // flags are 0.
        if (c.open_flags == 0) {
            runs.push_back(convert_file(folder.file(c.path)));
            FileRun saved;
            saved.report.struct_size = sizeof saved.report;
            tracmeld_save_result save = TRACMELD_SAVE_ERROR;
            errno = 0;
            saved.outcome = tracmeld_convert_file_and_save(folder.file(c.path).c_str(),
                                                           folder.file("out.mid").c_str(), 0,
                                                           &saved.report, nullptr, nullptr, &save);
            saved.error = errno;
            const bool converted = c.reason == TRACMELD_REASON_NONE;
            // An output may exist only for a path that led to the song. For the others a file in
            // its place would mean that saving started without an input.
            EXPECT_EQ(read_bytes(folder.file("out.mid")).has_value(), converted);
            // Clears the way for the next case; where nothing was saved the call just fails, and
            // its result is not needed.
            std::remove(folder.file("out.mid").c_str());
            runs.push_back(saved);
        }
        for (const FileRun& run : runs) {
            const bool converted = c.reason == TRACMELD_REASON_NONE;
            EXPECT_EQ(run.outcome, converted ? TRACMELD_MERGED : TRACMELD_FAILED);
            EXPECT_EQ(run.report.reason, static_cast<uint32_t>(c.reason));
            EXPECT_EQ(run.report.file_type, static_cast<uint32_t>(c.type));
            EXPECT_EQ(run.report.input_read, converted ? 1u : 0u);
            EXPECT_EQ(run.report.reason_track, -1);
            // errno has a meaning only with a read error. For the other reasons the 0 in the table
            // is not compared.
            if (c.reason == TRACMELD_REASON_READ_ERROR) {
                EXPECT_EQ(run.error, c.error) << std::strerror(run.error);
            }
        }
    }
    alarm(0);
    // The FIFO's bytes are all still there: it was never read.
    unsigned char left[256];
    // The buffer has more room than the file needs, so reading exactly the file's length shows
    // that no call took a part of it.
    EXPECT_EQ(read(feeder, left, sizeof left), static_cast<ssize_t>(TWO_TRACKS.size()));
    close(feeder);
    close(listener);
    tracmeld_converter_free(converter);
}

// A file its header chunk refuses is refused from those 14 bytes, however
// large it is: 2 GiB of zeros (a hole, read as zeros) are never read; the
// size limit comes first.
TEST(Api, HeaderChunkRefusesALargeFileUnread)
{
    const Folder folder;
    ASSERT_GE(folder.fd(), 0);
    constexpr off_t GIB = off_t{1} << 30;
    struct Case {
        const char* name;
        Bytes start;
        off_t size;
        tracmeld_outcome outcome;
        tracmeld_reason reason;
        uint32_t format;
        // 1 where the header chunk was read and led to the refusal, 0 where the size alone ruled
        // the file out before reading. In that last case the format stays 0 as well.
        uint32_t input_read;
    };
    const Case cases[] = {
        {"2 GiB of zeros", Bytes{}, 2 * GIB, TRACMELD_REFUSED, TRACMELD_REASON_NO_HEADER, 0, 1},
        {"format 2, then zeros", header_chunk(2, 1), 2 * GIB, TRACMELD_REFUSED,
         TRACMELD_REASON_FORMAT, 2, 1},
        {"64 tracks, then zeros", header_chunk(1, 64), 2 * GIB, TRACMELD_REFUSED,
         TRACMELD_REASON_TOO_MANY_TRACKS, 1, 1},
        {"beyond the limit", Bytes{}, off_t{TRACMELD_MAX_INPUT_SIZE} + 1, TRACMELD_FAILED,
         TRACMELD_REASON_INPUT_TOO_LARGE, 0, 0},
    };
    tracmeld_converter* converter = tracmeld_converter_new();
    ASSERT_NE(converter, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writing the start first cuts the last case's file down to these few bytes, so the part
        // added by truncate is a fresh hole of zeros.
        write_sparse(folder.file("big.mid"), c.start, c.size);
        const FileRun runs[] = {run_file(converter, folder.fd(), "big.mid"),
                                convert_file(folder.file("big.mid"))};
        for (const FileRun& run : runs) {
            EXPECT_EQ(run.outcome, c.outcome);
            EXPECT_EQ(run.report.reason, static_cast<uint32_t>(c.reason));
            EXPECT_EQ(run.report.format, c.format);
            EXPECT_EQ(run.report.input_read, c.input_read);
            // The report gives the file's full size, although no more than its header chunk was
            // looked at.
            EXPECT_EQ(run.report.input_bytes, static_cast<uint64_t>(c.size));
        }
        tracmeld_report report{};
        report.struct_size = sizeof report;
        tracmeld_save_result saved = TRACMELD_SAVED;
        EXPECT_EQ(tracmeld_convert_file_and_save(folder.file("big.mid").c_str(),
                                                 folder.file("out.mid").c_str(), 0, &report,
                                                 nullptr, nullptr, &saved),
                  c.outcome);
        EXPECT_EQ(report.reason, static_cast<uint32_t>(c.reason));
        // big.mid is the only entry allowed: a refusal must come before an output or a temporary
        // file is made.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                                std::filesystem::directory_iterator()),
                  1)
            << "nothing was made for the output";
    }
    tracmeld_converter_free(converter);
}

// Goes through the arguments a file call can be given wrongly and checks the reason of each, and
// errno where the fault is with the path.
TEST(Api, CallsThatCannotReadAFile)
{
    const Folder folder;
    write_bytes(folder.file("in.mid"), TWO_TRACKS);
    tracmeld_converter* converter = tracmeld_converter_new();
    ASSERT_NE(converter, nullptr);
    // An open flag that is not known gives the same reason as an unknown conversion flag, tried
    // next.
    FileRun run = run_file(converter, folder.fd(), "in.mid", 2u);
    EXPECT_EQ(run.report.reason, static_cast<uint32_t>(TRACMELD_REASON_UNKNOWN_FLAGS));
    run = run_file(converter, folder.fd(), "in.mid", 0, 4u);
    EXPECT_EQ(run.report.reason, static_cast<uint32_t>(TRACMELD_REASON_UNKNOWN_FLAGS));
    run = run_file(nullptr, folder.fd(), "in.mid");
    EXPECT_EQ(run.report.reason, static_cast<uint32_t>(TRACMELD_REASON_BAD_ARGUMENT));
    // A null path is treated as a path that can't be read, with errno EFAULT, while a null
    // converter is a bad argument.
    run = run_file(converter, folder.fd(), nullptr);
    EXPECT_EQ(run.report.reason, static_cast<uint32_t>(TRACMELD_REASON_READ_ERROR));
    EXPECT_EQ(run.error, EFAULT);
    // A relative path needs a folder; an absolute one ignores it.
    run = run_file(converter, -1, "in.mid");
    EXPECT_EQ(run.report.reason, static_cast<uint32_t>(TRACMELD_REASON_READ_ERROR));
    EXPECT_EQ(run.error, EBADF);
    run = run_file(converter, -1, folder.file("in.mid").c_str());
    EXPECT_EQ(run.outcome, TRACMELD_MERGED);
    // The report is the one from the run before, with its struct_size still set, so the library
    // can fill in the new reason.
    EXPECT_EQ(tracmeld_converter_run_file(converter, folder.fd(), "in.mid", 0, 0, nullptr, nullptr,
                                          &run.report, nullptr, nullptr),
              TRACMELD_FAILED);
    EXPECT_EQ(run.report.reason, static_cast<uint32_t>(TRACMELD_REASON_BAD_ARGUMENT));

    // A caller's report from before the input's fields is filled as far as it reaches.
    struct {
        tracmeld_report report;
    } old{};
    std::memset(&old, 0xAB, sizeof old);
    old.report.struct_size = offsetof(tracmeld_report, file_type);
    const unsigned char* output = nullptr;
    size_t size = 0;
    EXPECT_EQ(tracmeld_converter_run_file(converter, folder.fd(), "in.mid", 0, 0, &output, &size,
                                          &old.report, nullptr, nullptr),
              TRACMELD_MERGED);
    EXPECT_EQ(old.report.track_count, 2u);
    EXPECT_EQ(old.report.file_type, 0xABABABABu);
    // This field is 64 bits wide, so the untouched pattern is twice as long as in the line above.
    EXPECT_EQ(old.report.input_bytes, 0xABABABABABABABABu);
    tracmeld_converter_free(converter);
}

TEST(Api, NamesAndVersion)
{
    EXPECT_STREQ(tracmeld_outcome_name(TRACMELD_MERGED), "merged");
    EXPECT_STREQ(tracmeld_outcome_name(TRACMELD_FAILED), "failed");
    // 4 lies just beyond the last known value. Such a number must give the text "unknown" and not
    // a null pointer, so callers can print the result without a check.
    EXPECT_STREQ(tracmeld_outcome_name(4), "unknown");
    EXPECT_STREQ(tracmeld_track_ending_name(TRACMELD_TRACK_END_OF_TRACK), "end_of_track");
    EXPECT_STREQ(tracmeld_track_ending_name(TRACMELD_TRACK_NOT_REACHED), "not_reached");
    EXPECT_STREQ(tracmeld_track_ending_name(4), "unknown");
    EXPECT_STREQ(tracmeld_reason_name(TRACMELD_REASON_TRACK_MISSING), "TRACK_MISSING");
    EXPECT_STREQ(tracmeld_reason_text(1000), "unknown reason");
    EXPECT_STREQ(tracmeld_reason_name(TRACMELD_REASON_NOT_REGULAR), "NOT_REGULAR");
    EXPECT_STREQ(tracmeld_reason_text(TRACMELD_REASON_NOT_REGULAR), "not a regular file");
    EXPECT_STREQ(tracmeld_reason_name(TRACMELD_REASON_CHANGED), "CHANGED");
    EXPECT_STREQ(tracmeld_reason_text(TRACMELD_REASON_CHANGED),
                 "the file changed while it was read");
    EXPECT_STREQ(tracmeld_version(), TRACMELD_PROJECT_VERSION);
    // The three numbers joined with dots must spell the version string exactly, so they have to be
    // changed together with it.
    EXPECT_EQ(std::to_string(TRACMELD_VERSION_MAJOR) + "." +
                  std::to_string(TRACMELD_VERSION_MINOR) + "." +
                  std::to_string(TRACMELD_VERSION_PATCH),
              TRACMELD_PROJECT_VERSION);
}

// Whatever stands under the name, a save into a folder ends as it would had it
// looked there first: a new file is made, a regular file replaced keeping its
// permission bits, and anything else is left as it is and told, nothing left
// behind; even when the file could not have been written.
TEST(Api, SaveAtWhatStandsUnderTheName)
{
    const Bytes output = hex("4D 54 68 64 00 00 00 06 00 00 00 01 00 60");
    const Bytes old = hex("01 02 03");
    struct SaveAtCase {
        std::string name;
        std::function<void(const Folder&)> make; // what stands under "out.mid"
        tracmeld_save_result result;
        // Where a type is expected, the save must also set errno to EEXIST and give that type in
        // the found mode.
        mode_t found_type; // the type told, 0 for none
        mode_t mode;       // the saved file's permission bits
    };
    // Fixes the permission bits of a new file whatever the user's own setting is: 0666 without 022
    // is 0644. The old mask is put back at the end of the test, as it holds for the whole process.
    const mode_t umask_bits = umask(022);
    const std::vector<SaveAtCase> cases = {
        {"nothing", [](const Folder&) {}, TRACMELD_SAVED, 0, 0644},
        {"a regular file",
         [&old](const Folder& folder) {
             write_bytes(folder.file("out.mid"), old);
             chmod(folder.file("out.mid").c_str(), 0640);
         },
         TRACMELD_SAVED, 0, 0640},
        {"a FIFO", [](const Folder& folder) { mkfifo(folder.file("out.mid").c_str(), 0600); },
         TRACMELD_SAVE_ERROR, S_IFIFO, 0},
        {"a link to a file",
         [&old](const Folder& folder) {
             write_bytes(folder.file("real.mid"), old);
             symlink("real.mid", folder.file("out.mid").c_str());
         },
         TRACMELD_SAVE_ERROR, S_IFLNK, 0},
        {"a dangling link",
         [](const Folder& folder) { symlink("gone.mid", folder.file("out.mid").c_str()); },
         TRACMELD_SAVE_ERROR, S_IFLNK, 0},
        {"a folder", [](const Folder& folder) { mkdir(folder.file("out.mid").c_str(), 0700); },
         TRACMELD_SAVE_ERROR, S_IFDIR, 0},
    };
    // The second round repeats the cases with writing made impossible. It shows that a FIFO, link
    // or folder is still told as such and not hidden behind a write error.
    for (const bool full : {false, true}) {
        for (const SaveAtCase& c : cases) {
            SCOPED_TRACE(c.name + (full ? ", no room for the file" : ""));
            const Folder folder;
            c.make(folder);
            struct stat before {
            };
            // lstat looks at the link itself and not at the file it names. When nothing stands
            // there, the call fails and before stays zero, which is not used in that case.
            lstat(folder.file("out.mid").c_str(), &before);
            // In a child of its own, which may not write a byte: the file size
            // limit makes every write fail, with SIGXFSZ ignored.
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The limit and the ignored signal hold for this child alone, so the parent can go
                // on writing files for the later cases.
                if (full) {
                    signal(SIGXFSZ, SIG_IGN);
                    const rlimit nothing{0, 0};
                    setrlimit(RLIMIT_FSIZE, &nothing);
                }
                unsigned found = 0;
                errno = 0;
                const tracmeld_save_result saved = tracmeld_save_at(
                    folder.fd(), "out.mid", output.data(), output.size(), 0, &found);
                const int error = errno;
                // Only a save that would have succeeded turns into a write error when there is no
                // room. The other cases keep their result, as what stands under the name decides
                // them.
                const tracmeld_save_result expected =
                    full && c.result == TRACMELD_SAVED ? TRACMELD_WRITE_ERROR : c.result;
                const bool told = c.found_type == 0
                                      ? saved != TRACMELD_SAVE_ERROR
                                      : error == EEXIST && (found & S_IFMT) == c.found_type;
                // The exit status is all the parent learns: 0 for the expected answer, otherwise
                // the save's result plus 1. _exit skips destructors and output buffers, so the
                // child neither removes the folder the parent still checks nor prints the parent's
                // pending output twice.
                _exit(saved == expected && told ? 0 : 1 + static_cast<int>(saved));
            }
            int status = 0;
            // A child ended by a signal has no exit status, so the check below asks first whether
            // it exited by itself.
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            struct stat after {
            };
            ASSERT_EQ(lstat(folder.file("out.mid").c_str(), &after),
                      c.name == "nothing" && full ? -1 : 0);
            if (c.result == TRACMELD_SAVED && !full) {
                EXPECT_EQ(read_bytes(folder.file("out.mid")), output);
                EXPECT_EQ(after.st_mode & 07777, c.mode);
            } else if (c.name != "nothing") {
                // The same inode and mode mean that the entry was left alone. This covers the
                // regular file as well when there was no room: a failed write must not have put a
                // new file in its place.
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_mode, before.st_mode);
            }
            std::vector<std::string> left;
            for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
                const std::string name = entry.path().filename().string();
                // real.mid is made by the case with a link to a file. Any other name would be a
                // temporary file left behind.
                if (name != "out.mid" && name != "real.mid") {
                    left.push_back(name);
                }
            }
            EXPECT_EQ(left, std::vector<std::string>{});
            // The save must not have written through the link either, so the file it names still
            // holds the old bytes.
            if (c.name == "a link to a file") {
                EXPECT_EQ(read_bytes(folder.file("real.mid")), old);
            }
        }
    }
    umask(umask_bits);
}

} // namespace
