// SPDX-License-Identifier: MIT
// The C API as callers meet it: outcomes and reasons, the report, progress,
// converters that keep their memory, and many conversions at once.
#include "support/smf_bytes.hpp"
#include "tracmeld/tracmeld.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

struct Result {
    tracmeld_outcome outcome = TRACMELD_FAILED;
    Bytes output;
    tracmeld_report report{};
    std::vector<uint32_t> progress;
};

void note_progress(void* context, uint32_t output_bytes)
{
    static_cast<std::vector<uint32_t>*>(context)->push_back(output_bytes);
}

Result convert(const Bytes& input, unsigned flags = 0)
{
    Result result;
    result.report.struct_size = sizeof result.report;
    unsigned char* output = nullptr;
    size_t size = 0;
    result.outcome = tracmeld_convert_ex(input.data(), input.size(), flags, &output, &size,
                                         &result.report, note_progress, &result.progress);
    if (output != nullptr) {
        result.output.assign(output, output + size);
    }
    tracmeld_free(output);
    return result;
}

const Bytes TWO_TRACKS = smf(1, {hex("00 90 3C 64 10 80 3C 40 00 FF 2F 00"), hex("00 FF 2F 00")});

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
        int reason_track;
    };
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
        const bool converted = c.outcome == TRACMELD_MERGED || c.outcome == TRACMELD_COPIED;
        EXPECT_EQ(result.output.empty(), !converted);
        EXPECT_STRNE(tracmeld_reason_text(c.reason), "unknown reason");
    }
}

TEST(Api, OutputBytesOfEachPath)
{
    EXPECT_EQ(convert(TWO_TRACKS).output, format0_file(hex("00 90 3C 64 10 80 3C 40 00 FF 2F 00")));
    const Bytes one_track = smf(1, {hex("00 90 3C 64 10 80 3C 40 00 FF 2F 00")});
    Bytes copied = one_track;
    copied[9] = 0; // the format word becomes 0
    EXPECT_EQ(convert(one_track).output, copied);
    EXPECT_EQ(one_track[9], 1) << "the input is never changed";
    EXPECT_EQ(convert(TWO_TRACKS, TRACMELD_RUNNING_STATUS | TRACMELD_NOTE_OFF_AS_ON).output,
              format0_file(hex("00 90 3C 64 10 90 3C 00 00 FF 2F 00"))); // track 1 ended between
}

TEST(Api, CallsThatCannotConvert)
{
    unsigned char* output = reinterpret_cast<unsigned char*>(&errno); // must be reset
    size_t size = 99;
    tracmeld_report report{};
    report.struct_size = sizeof report;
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

    errno = 0;
    EXPECT_EQ(tracmeld_convert_file("/nonexistent/song.mid", 0, &output, &size, &report, nullptr,
                                    nullptr),
              TRACMELD_FAILED);
    EXPECT_EQ(report.reason, static_cast<uint32_t>(TRACMELD_REASON_READ_ERROR));
    EXPECT_EQ(errno, ENOENT);

    EXPECT_EQ(tracmeld_convert(TWO_TRACKS.data(), TWO_TRACKS.size(), 0, &output, &size),
              TRACMELD_MERGED);
    tracmeld_free(output);
    tracmeld_free(nullptr);
}

void write_bytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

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
    std::string folder = (std::filesystem::temp_directory_path() / "tracmeld-api-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string in = folder + "/in.mid";
    const std::string out = folder + "/out.mid";
    const Bytes old = hex("01 02 03");
    std::string notes;
    for (int i = 0; i < 20000; ++i) {
        notes += "01 90 3C 64 01 80 3C 40 ";
    }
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
            SCOPED_TRACE(to_hex(Bytes(input.begin(), input.begin() + 12)) + " flags " +
                         std::to_string(flags));
            const Result expected = convert(input, flags);
            EXPECT_EQ(expected.outcome, outcomes[&input - &inputs[0]]);
            write_bytes(in, input);
            write_bytes(out, old);
            Result result;
            result.report.struct_size = sizeof result.report;
            tracmeld_save_result saved = TRACMELD_WRITE_ERROR;
            result.outcome =
                tracmeld_convert_file_and_save(in.c_str(), out.c_str(), flags, &result.report,
                                               note_progress, &result.progress, &saved);
            EXPECT_EQ(result.outcome, expected.outcome);
            EXPECT_EQ(std::memcmp(&result.report, &expected.report, sizeof result.report), 0);
            EXPECT_EQ(result.progress, expected.progress);
            const bool converted =
                expected.outcome == TRACMELD_MERGED || expected.outcome == TRACMELD_COPIED;
            EXPECT_EQ(saved, converted ? TRACMELD_SAVED : TRACMELD_WRITE_ERROR);
            EXPECT_EQ(read_bytes(out), converted ? expected.output : old);
        }
    }

    tracmeld_report report{};
    report.struct_size = sizeof report;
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
    for (int i = 0; i < 20000; ++i) {
        notes += "01 90 3C 64 01 80 3C 40 ";
    }
    const Bytes input = smf(1, tracks_from_hex({notes + "00 FF 2F 00", "00 FF 2F 00"}));
    const Bytes old = hex("01 02 03");
    write_bytes(in, input);
    tracmeld_converter* converter = tracmeld_converter_new();
    ASSERT_NE(converter, nullptr);
    enum Entry { convert_ex, convert_file, convert_file_and_save, converter_run };
    for (const Entry entry : {convert_ex, convert_file, convert_file_and_save, converter_run}) {
        for (bool out_of_memory : {false, true}) {
            SCOPED_TRACE(std::to_string(entry) + (out_of_memory ? " bad_alloc" : " other"));
            write_bytes(out, old);
            tracmeld_report report{};
            report.struct_size = sizeof report;
            unsigned char* output = nullptr;
            const unsigned char* kept = nullptr;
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
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"in.mid", "out.mid"}));
        }
    }
    const Result expected = convert(input);
    const unsigned char* output = nullptr;
    size_t size = 0;
    ASSERT_EQ(tracmeld_converter_run(converter, input.data(), input.size(), 0, &output, &size,
                                     nullptr, nullptr, nullptr),
              TRACMELD_MERGED);
    EXPECT_EQ(Bytes(output, output + size), expected.output);
    tracmeld_converter_free(converter);
    EXPECT_STREQ(tracmeld_reason_name(TRACMELD_REASON_CALLBACK), "CALLBACK");
    EXPECT_STREQ(tracmeld_reason_text(TRACMELD_REASON_CALLBACK), "the progress callback failed");
    std::filesystem::remove_all(folder);
}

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
    EXPECT_EQ(report.events, 4u);
    EXPECT_EQ(report.bytes_after_tracks, 3u);
    EXPECT_EQ(report.tracks_passed_over, 3u);
    EXPECT_EQ(report.merge_ran, 1u);
    EXPECT_EQ(report.merge_bytes, result.output.size());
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

TEST(Api, ProgressAsTheMergeGrows)
{
    std::string events;
    for (int i = 0; i < 600; ++i) {
        events += i % 2 == 0 ? "01 90 3C 64 " : "01 80 3C 40 ";
    }
    const Result result = convert(smf(1, tracks_from_hex({events + "00 FF 2F 00", "00 FF 2F 00"})));
    ASSERT_EQ(result.outcome, TRACMELD_MERGED);
    EXPECT_EQ(result.progress, (std::vector<uint32_t>{1046, 2070}));
    EXPECT_EQ(result.report.merge_bytes, 2426u);
}

TEST(Api, ShorterReportOfAnOlderCallerIsFilledOnlyAsFarAsItReaches)
{
    struct OldReport {
        tracmeld_report report;
    } old{};
    std::memset(&old, 0xAB, sizeof old);
    old.report.struct_size = offsetof(tracmeld_report, merge_ran);
    unsigned char* output = nullptr;
    size_t size = 0;
    tracmeld_convert_ex(TWO_TRACKS.data(), TWO_TRACKS.size(), 0, &output, &size, &old.report,
                        nullptr, nullptr);
    tracmeld_free(output);
    EXPECT_EQ(old.report.struct_size, offsetof(tracmeld_report, merge_ran));
    EXPECT_EQ(old.report.track_count, 2u);
    EXPECT_EQ(old.report.merge_ran, 0xABABABABu);
}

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
            EXPECT_EQ(Bytes(output, output + size), expected.output);
        }
    }
    tracmeld_converter_free(converter);
    tracmeld_converter_free(nullptr);
}

// A file of its own for each seed, with events at equal and interleaved times.
Bytes generated_file(unsigned seed)
{
    std::vector<Bytes> tracks;
    const unsigned track_count = 2 + seed % 20;
    for (unsigned t = 0; t < track_count; ++t) {
        Bytes track;
        for (unsigned i = 0; i < 200 + seed % 50; ++i) {
            const unsigned mix = (seed * 31 + t * 7 + i * 13) % 97;
            track.push_back(static_cast<uint8_t>(mix % 5));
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
    std::vector<std::vector<Result>> results(THREADS);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            // Half the threads keep a converter, half make one-shot calls.
            tracmeld_converter* converter = t % 2 == 0 ? tracmeld_converter_new() : nullptr;
            for (unsigned i = 0; i < FILES; ++i) {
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

TEST(Api, NamesAndVersion)
{
    EXPECT_STREQ(tracmeld_outcome_name(TRACMELD_MERGED), "merged");
    EXPECT_STREQ(tracmeld_outcome_name(TRACMELD_FAILED), "failed");
    EXPECT_STREQ(tracmeld_reason_name(TRACMELD_REASON_TRACK_MISSING), "TRACK_MISSING");
    EXPECT_STREQ(tracmeld_reason_text(1000), "unknown reason");
    EXPECT_STREQ(tracmeld_version(), TRACMELD_PROJECT_VERSION);
}

} // namespace
