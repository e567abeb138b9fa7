// SPDX-License-Identifier: MIT
// Loading and the header check: refuse, copy or merge.
#include "support/run_case.hpp"
#include "support/tool_runner.hpp"

#include <gtest/gtest.h>

namespace
{

// Whole conversions are run on small inputs, and the console text, exit status and output file are
// compared with what each case lists. A case gives its name, arguments, input, console text,
// status and output in that order; std::nullopt stands for an input that is not there or an output
// that must not appear. The cases follow the order of the work: loading, the header check, the
// table of track chunks, then the frame of the output. A file refused by the header check prints
// an Error line first, while failures in loading and in the track table print the failure text
// alone.
const Bytes END = hex("00 FF 2F 00");
const std::string COPIED = "!This File is Format Type 0 Already\n\n";
const std::string REFUSED = "Error\n" + FAILURE;

std::vector<Bytes> end_tracks(size_t count)
{
    // The round brackets matter: they ask for count copies of END, where braces could be read as a
    // list of elements.
    return std::vector<Bytes>(count, END);
}

// A header chunk with the given length field and words; data padded with zeros.
Bytes header_with_length(uint32_t length, uint16_t format, uint16_t tracks)
{
    Bytes header = hex("4D 54 68 64");
    // Writes the length highest byte first, so 10 becomes 00 00 00 0A.
    for (int shift = 24; shift >= 0; shift -= 8) {
        header.push_back(static_cast<uint8_t>(length >> shift));
    }
    const Bytes words = {static_cast<uint8_t>(format >> 8),
                         static_cast<uint8_t>(format),
                         static_cast<uint8_t>(tracks >> 8),
                         static_cast<uint8_t>(tracks),
                         0x01,
                         0xE0};
    header.insert(header.end(), words.begin(), words.end());
    // A length of 10 gives 18 bytes, the last four of them zero. Below 6 the three words are still
    // written in full, and a huge length gets no padding, so the field can point far past the end
    // of a small file.
    if (length > 6 && length < 64) {
        header.resize(8 + length, 0x00);
    }
    return header;
}

Bytes with_format_word(Bytes file, uint16_t format)
{
    // The tag and the length field take eight bytes, so the format word is at 8 and 9. The file
    // came in by value, and the caller's copy keeps its word.
    file[8] = static_cast<uint8_t>(format >> 8);
    file[9] = static_cast<uint8_t>(format);
    return file;
}

TEST(Header, EveryResultOfTheCheck)
{
    // The merge of tracks that hold nothing but End of Track is 26 bytes: a 14-byte header, an
    // 8-byte chunk head and the four bytes of END.
    const Bytes merged = format0_file(END);
    const std::string done = done_line(26);
    const Bytes one_track = smf(1, {hex("00 90 3C 64 10 80 3C 40 00 FF 2F 00")});
    const Bytes format0_trailing = concat({smf(0, {END}), hex("DE AD BE EF")});
    // The chunk tag is wrong and its length is cut short, yet the file is expected to be copied:
    // for format 0 the bytes behind the header do not decide the result.
    const Bytes format0_damaged = concat({header_chunk(0, 1), hex("4D 54 78 78 00 00")});
    // The format word acts as a signed number: 8000 is -32768 and FFFF is -1, both below 2 and so
    // merged, while 2 and 7FFF are refused. 63 tracks pass and 64 are refused, even for format 0.
    // A count of 0 passes for format 0 alone. A single track is copied instead of merged; format 1
    // then becomes 0 in the copy, but FFFF keeps its word.
    const std::vector<RunCase> cases = {
        {"format 0 copied with trailing bytes",
         {"in.mid", "out.mid"},
         format0_trailing,
         COPIED,
         0,
         format0_trailing},
        {"format 0 with a damaged track chunk",
         {"in.mid", "out.mid"},
         format0_damaged,
         COPIED,
         0,
         format0_damaged},
        {"format 0 with no tracks",
         {"in.mid", "out.mid"},
         header_chunk(0, 0),
         COPIED,
         0,
         header_chunk(0, 0)},
        {"format 0 counting 5 tracks",
         {"in.mid", "out.mid"},
         smf(0, end_tracks(5)),
         COPIED,
         0,
         smf(0, end_tracks(5))},
        {"format 0 counting 63 tracks",
         {"in.mid", "out.mid"},
         header_chunk(0, 63),
         COPIED,
         0,
         header_chunk(0, 63)},
        {"format 0 counting 64 tracks",
         {"in.mid", "out.mid"},
         header_chunk(0, 64),
         REFUSED,
         1,
         std::nullopt},
        {"format 1 with one track copied as format 0",
         {"in.mid", "out.mid"},
         one_track,
         COPIED,
         0,
         with_format_word(one_track, 0)},
        {"format 1 with no tracks",
         {"in.mid", "out.mid"},
         header_chunk(1, 0),
         REFUSED,
         1,
         std::nullopt},
        {"format 1 with 63 tracks merged",
         {"in.mid", "out.mid"},
         smf(1, end_tracks(63)),
         done,
         0,
         merged},
        {"format 1 with 64 tracks",
         {"in.mid", "out.mid"},
         smf(1, end_tracks(64)),
         REFUSED,
         1,
         std::nullopt},
        {"format 2", {"in.mid", "out.mid"}, smf(2, end_tracks(2)), REFUSED, 1, std::nullopt},
        {"format 7FFF",
         {"in.mid", "out.mid"},
         smf(0x7FFF, end_tracks(2)),
         REFUSED,
         1,
         std::nullopt},
        {"format 2 with 64 tracks",
         {"in.mid", "out.mid"},
         header_chunk(2, 64),
         REFUSED,
         1,
         std::nullopt},
        {"format FFFF with 3 tracks merged",
         {"in.mid", "out.mid"},
         smf(0xFFFF, end_tracks(3)),
         done,
         0,
         merged},
        {"format 8000 with 2 tracks merged",
         {"in.mid", "out.mid"},
         smf(0x8000, end_tracks(2)),
         done,
         0,
         merged},
        {"format FFFF with one track keeps its word",
         {"in.mid", "out.mid"},
         smf(0xFFFF, {END}),
         COPIED,
         0,
         smf(0xFFFF, {END})},
        {"format FFFF with no tracks",
         {"in.mid", "out.mid"},
         header_chunk(0xFFFF, 0),
         REFUSED,
         1,
         std::nullopt},
        {"tag in capitals",
         {"in.mid", "out.mid"},
         concat({hex("4D 54 48 44"), smf(0, {END})}),
         REFUSED,
         1,
         std::nullopt},
        {"tag in small letters",
         {"in.mid", "out.mid"},
         concat({hex("6D 74 68 64 00 00 00 06 00 00 00 01 00 60"), chunk("MTrk", END)}),
         REFUSED,
         1,
         std::nullopt},
        {"shorter than a header",
         {"in.mid", "out.mid"},
         hex("4D 54 68 64 00 00 00 06 00 00"),
         REFUSED,
         1,
         std::nullopt},
    };
    for (const RunCase& c : cases) {
        check_run_case(c);
    }
}

TEST(Header, LoadFailuresPrintNoError)
{
    // None of these inputs gets as far as the header check, so the expected text is FAILURE
    // without the Error line that REFUSED adds.
    const std::vector<RunCase> cases = {
        {"missing input", {"in.mid", "out.mid"}, std::nullopt, FAILURE, 1, std::nullopt},
        {"empty input", {"in.mid", "out.mid"}, Bytes{}, FAILURE, 1, std::nullopt},
        {"input is a folder", {".", "out.mid"}, std::nullopt, FAILURE, 1, std::nullopt},
    };
    for (const RunCase& c : cases) {
        check_run_case(c);
    }
}

TEST(Header, HeaderLengthPlacesTheFirstTrack)
{
    const Bytes merged = format0_file(END);
    const std::string done = done_line(26);
    const Bytes tracks = concat({chunk("MTrk", END), chunk("MTrk", END)});
    // The first chunk is expected at 8 plus the length field: byte 18 for length 10, byte 16 for
    // length 8. Length 0 points at byte 8, where the format word stands instead of a chunk tag.
    // The last two cases pass the header check with a count of 2 but leave no room for a chunk, so
    // they fail without the Error line.
    const std::vector<RunCase> cases = {
        {"length 10: four bytes passed over",
         {"in.mid", "out.mid"},
         concat({header_with_length(10, 1, 2), tracks}),
         done,
         0,
         merged},
        {"length 8",
         {"in.mid", "out.mid"},
         concat({header_with_length(8, 1, 2), tracks}),
         done,
         0,
         merged},
        {"length 0: the track is expected at the format word",
         {"in.mid", "out.mid"},
         concat({header_with_length(0, 1, 2), tracks}),
         FAILURE,
         1,
         std::nullopt},
        {"length past the end of the file",
         {"in.mid", "out.mid"},
         concat({header_with_length(0xFFFFFFF0, 1, 2), tracks}),
         FAILURE,
         1,
         std::nullopt},
        {"header alone, too short for the frame",
         {"in.mid", "out.mid"},
         header_chunk(1, 2),
         FAILURE,
         1,
         std::nullopt},
        {"header and one byte",
         {"in.mid", "out.mid"},
         concat({header_chunk(1, 2), hex("4D")}),
         FAILURE,
         1,
         std::nullopt},
    };
    for (const RunCase& c : cases) {
        check_run_case(c);
    }
}

TEST(TrackTable, RefusedAndMissingChunks)
{
    const Bytes track = chunk("MTrk", END);
    // The counted chunks must follow each other directly, each tagged exactly MTrk. The foreign
    // chunk fails the file although a second track follows it, since chunks are not skipped. In
    // the length case the field says 5 with four bytes left, and the cut head has six of its eight
    // bytes. Behind the last counted chunk even a broken head does no harm.
    const std::vector<RunCase> cases = {
        {"MTRK in capitals",
         {"in.mid", "out.mid"},
         concat({header_chunk(1, 2), track, chunk("MTRK", END)}),
         FAILURE,
         1,
         std::nullopt},
        {"a second MThd",
         {"in.mid", "out.mid"},
         concat({header_chunk(1, 2), track, chunk("MThd", END)}),
         FAILURE,
         1,
         std::nullopt},
        {"a foreign chunk between tracks",
         {"in.mid", "out.mid"},
         concat({header_chunk(1, 2), track, chunk("XFIH", END), track}),
         FAILURE,
         1,
         std::nullopt},
        {"fewer chunks than counted",
         {"in.mid", "out.mid"},
         concat({header_chunk(1, 3), track, track}),
         FAILURE,
         1,
         std::nullopt},
        {"chunk length past the end",
         {"in.mid", "out.mid"},
         concat({header_chunk(1, 2), track, hex("4D 54 72 6B 00 00 00 05 00 FF 2F 00")}),
         FAILURE,
         1,
         std::nullopt},
        {"chunk head cut short",
         {"in.mid", "out.mid"},
         concat({header_chunk(1, 2), track, hex("4D 54 72 6B 00 00")}),
         FAILURE,
         1,
         std::nullopt},
        {"bytes behind the counted chunks are never read",
         {"in.mid", "out.mid"},
         concat({header_chunk(1, 2), track, track, hex("4D 54 72 6B FF FF FF FF 12")}),
         done_line(26),
         0,
         format0_file(END)},
    };
    for (const RunCase& c : cases) {
        check_run_case(c);
    }
}

TEST(Framing, HeaderOfTheOutput)
{
    // The first case spells out all 26 bytes, so the frame is tested here without the help of
    // format0_file. The division passes through unchanged, 01 E0 for 480 as well as E7 28, but the
    // header length is written anew: an input length of 8 comes out as 6.
    const std::vector<RunCase> cases = {
        {"the 26-byte file of two empty tracks",
         {"in.mid", "out.mid"},
         smf(1, end_tracks(2), 480),
         done_line(26),
         0,
         hex("4D 54 68 64 00 00 00 06 00 00 00 01 01 E0 4D 54 72 6B 00 00 00 04 00 FF 2F 00")},
        {"a division with its top bit set is copied",
         {"in.mid", "out.mid"},
         smf(1, end_tracks(2), 0xE728),
         done_line(26),
         0,
         format0_file(END, 0xE728)},
        {"header of length 8, three tracks: length 6, format 0, one track",
         {"in.mid", "out.mid"},
         concat({header_with_length(8, 1, 3), chunk("MTrk", END), chunk("MTrk", END),
                 chunk("MTrk", END)}),
         done_line(26),
         0,
         format0_file(END)},
    };
    for (const RunCase& c : cases) {
        check_run_case(c);
    }
}

} // namespace

namespace
{

TEST(Header, InputTooLargeForTheImageSizes)
{
    // One byte more than input + input / 2 can count in 32 bits. The file is
    // sparse: it takes no room, and the tool must refuse it before reading.
    const TempDir dir;
    // Starts as a valid file of two tracks, so its size is the only reason left to refuse it.
    write_file(dir.file("in.mid"), smf(1, {hex("00 FF 2F 00"), hex("00 FF 2F 00")}));
    // 2863311531 plus its half, 1431655765, is 4294967296, exactly 2^32. One byte less would give
    // 4294967295, which still fits.
    std::filesystem::resize_file(dir.file("in.mid"), 2863311531ull);
    const ToolRun run = run_tool({"in.mid", "out.mid"}, dir.path());
    // The refusal comes before the header check, so the Error line is absent here too.
    EXPECT_EQ(run.console, BANNER + FAILURE);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(read_file(dir.file("out.mid")).has_value());
}

} // namespace
