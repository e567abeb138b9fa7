// SPDX-License-Identifier: MIT
// A conversion whose output goes to a sink in pieces, through an output image
// far smaller than the output: the pieces make the bytes of the whole image,
// and everything the conversion tells (result, reason, report, progress) is
// what it tells with the whole image.
#include "convert/convert.hpp"
#include "convert/state.hpp"
#include "fuzz/seed_files.hpp"
#include "support/tool_runner.hpp"

#include <gtest/gtest.h>

namespace
{

struct Piece {
    uint32_t offset;
    Bytes bytes;
};

struct Told {
    int16_t result = 0;
    Outcome outcome = Outcome::failed;
    Reason reason = Reason::none;
    int reason_track = -1;
    bool merge_ran = false;
    uint32_t merge_bytes = 0;
    uint32_t output_length = 0;
    std::vector<uint32_t> progress;
    std::vector<uint32_t> track_events;
    std::vector<TrackEnding> track_endings;
    std::vector<uint32_t> track_passed_over;
    Bytes output;              // the image's bytes, or the pieces laid out
    std::vector<Piece> pieces; // as the sink took them
};

void note_progress(void* context, uint32_t output_bytes)
{
    static_cast<Told*>(context)->progress.push_back(output_bytes);
}

void take_piece(void* context, uint32_t offset, const uint8_t* data, size_t size)
{
    static_cast<Told*>(context)->pieces.push_back({offset, Bytes(data, data + size)});
}

// Converts the file, into a whole image (window 0) or through a sink with an
// image of window bytes.
Told convert(const std::filesystem::path& path, int options, uint32_t window)
{
    Told told;
    Conversion state;
    state.request.every_status = (options & 1) != 0 ? 0 : 1;
    state.request.note_off_as_on = (options & 2) != 0 ? 1 : 0;
    state.request.progress = note_progress;
    state.request.progress_context = &told;
    if (window != 0) {
        state.output.output_sink = take_piece;
        state.output.output_context = &told;
        state.output.output_window = window;
    }
    told.result = convert_file(state, path.c_str());
    const Report& report = state.report;
    told.outcome = report.outcome;
    told.reason = report.reason;
    told.reason_track = report.reason_track;
    told.merge_ran = report.merge_ran;
    told.merge_bytes = report.merge_bytes;
    told.output_length = state.output.output_length;
    for (int track = 0; track < state.track_count && track < MAX_TRACKS; ++track) {
        told.track_events.push_back(report.track_events[track]);
        told.track_endings.push_back(report.track_ending[track]);
        told.track_passed_over.push_back(report.track_passed_over[track]);
    }
    if (told.result == 0 && window == 0) {
        const uint8_t* image = state.output.output_image.get();
        told.output.assign(image, image + state.output.output_length);
    }
    release_images(state);
    for (const Piece& piece : told.pieces) {
        const size_t end = piece.offset + piece.bytes.size();
        if (told.output.size() < end) {
            told.output.resize(end);
        }
        std::copy(piece.bytes.begin(), piece.bytes.end(), told.output.begin() + piece.offset);
    }
    return told;
}

// Pieces come in order, each at most the window, but for the track length
// (four bytes at 18) once the frame has gone: the save writes them in that
// order.
void expect_pieces_in_order(const Told& told, uint32_t window)
{
    uint64_t end = 0;
    for (const Piece& piece : told.pieces) {
        EXPECT_LE(piece.bytes.size(), window);
        if (piece.offset == 18 && piece.bytes.size() == 4 && end >= 22) {
            continue;
        }
        EXPECT_EQ(piece.offset, end);
        end += piece.bytes.size();
    }
}

void expect_same_as_whole(const std::filesystem::path& path, uint32_t window)
{
    for (int options = 0; options < 4; ++options) {
        SCOPED_TRACE("options " + std::to_string(options) + ", window " + std::to_string(window));
        const Told whole = convert(path, options, 0);
        const Told streamed = convert(path, options, window);
        EXPECT_EQ(streamed.result, whole.result);
        EXPECT_EQ(streamed.outcome, whole.outcome);
        EXPECT_EQ(streamed.reason, whole.reason);
        EXPECT_EQ(streamed.reason_track, whole.reason_track);
        EXPECT_EQ(streamed.merge_ran, whole.merge_ran);
        EXPECT_EQ(streamed.merge_bytes, whole.merge_bytes);
        EXPECT_EQ(streamed.progress, whole.progress);
        EXPECT_EQ(streamed.track_events, whole.track_events);
        EXPECT_EQ(streamed.track_endings, whole.track_endings);
        EXPECT_EQ(streamed.track_passed_over, whole.track_passed_over);
        if (whole.result == 0) {
            EXPECT_EQ(streamed.output_length, whole.output_length);
            EXPECT_EQ(to_hex(streamed.output), to_hex(whole.output));
            // A copied file is handed over whole, from the input's own image.
            if (whole.outcome == Outcome::merged) {
                expect_pieces_in_order(streamed, window);
            }
        }
    }
}

std::string repeated(const std::string& item, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += item;
    }
    return text;
}

// Files whose outputs cross many windows: long runs of events, long system
// exclusive and meta events, outputs that reach their room, and the failures
// after part of the output has gone.
std::vector<std::pair<std::string, Bytes>> crossing_files()
{
    const std::string notes = repeated("01 90 3C 64 01 80 3C 40 ", 700);
    const std::string sysex = "00 F0 9F 21 " + repeated("55 ", 4000) + "F7 ";
    const std::string text = "00 FF 01 82 00 " + repeated("41 ", 256);
    const std::string null_run = "00 F8" + repeated(" 00", 2000);
    std::vector<std::pair<std::string, Bytes>> files;
    // The last event leaves the image with any room at all before the
    // closing End of Track.
    for (int length = 0; length < 128; ++length) {
        const std::string last_text =
            "7F FF 01 " + to_hex(Bytes{static_cast<uint8_t>(length)}) + repeated(" 41", length);
        files.emplace_back(
            "text of " + std::to_string(length) + " bytes at the end",
            smf(1, tracks_from_hex({"00 90 3C 64 10 80 3C 40 00 FF 2F 00", last_text})));
    }
    std::vector<std::pair<std::string, Bytes>> others = {
        {"note runs in both tracks",
         smf(1, tracks_from_hex({notes + "00 FF 2F 00", "00 C0 05 " + notes + "05 FF 2F 00"}))},
        {"sysex longer than any window",
         smf(1, tracks_from_hex({notes + sysex + notes + "00 FF 2F 00", text + "00 FF 2F 00"}))},
        {"output reaching its room", smf(1, tracks_from_hex({notes + null_run, "00 FF 2F 00"}))},
        {"no status after part of the output",
         smf(1, tracks_from_hex({notes + "00 FF 2F 00", "10 FF 2F 00", "40 3C 64"}))},
        {"delta-time too large after part of the output",
         smf(1, tracks_from_hex({notes + "00 FF 2F 00", "7F 90 3C 64 81 80 80 80 00 90 3C 64"}))},
        {"tracks without End of Track", smf(1, tracks_from_hex({notes, notes}))},
    };
    files.insert(files.end(), others.begin(), others.end());
    return files;
}

TEST(StreamedOutput, PiecesAtEveryWindowMakeTheWholeOutput)
{
    const TempDir dir;
    const std::filesystem::path path = dir.file("in.mid");
    std::vector<std::pair<std::string, Bytes>> files = crossing_files();
    for (const SeedFile& seed : seed_files()) {
        files.emplace_back(seed.name, seed.bytes);
    }
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        write_file(path, bytes);
        for (const uint32_t window : {64u, 65u, 100u, 1031u, 4096u}) {
            expect_same_as_whole(path, window);
        }
    }
}

// Cut short at every byte, the seeds fail in every way a merge fails.
TEST(StreamedOutput, TruncatedInputsTellTheSameAsWithTheWholeImage)
{
    const TempDir dir;
    const std::filesystem::path path = dir.file("in.mid");
    for (const SeedFile& seed : seed_files()) {
        for (size_t size = 1; size < seed.bytes.size(); ++size) {
            SCOPED_TRACE(seed.name + " cut to " + std::to_string(size));
            write_file(path,
                       Bytes(seed.bytes.begin(), seed.bytes.begin() + static_cast<long>(size)));
            expect_same_as_whole(path, 64);
        }
    }
}

} // namespace
