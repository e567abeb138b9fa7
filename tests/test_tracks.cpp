// SPDX-License-Identifier: MIT
// The track table as read_track_header fills it.
#include "convert/state.hpp"
#include "convert/tracks.hpp"
#include "support/smf_bytes.hpp"

#include <gtest/gtest.h>

namespace
{

TEST(TrackTable, RecordsPositionLengthAndEnd)
{
    // A header chunk of length 6, then tracks of 100 and 40 data bytes.
    const Bytes image = concat({header_chunk(1, 2), chunk("MTrk", Bytes(100, 0x00)),
                                chunk("MTrk", Bytes(40, 0x00)), hex("4D 54 68 64")});
    Conversion state;
    state.read_pos = image.data() + 14;
    state.read_end = image.data() + image.size();
    ASSERT_EQ(read_track_header(state, 0), 0);
    ASSERT_EQ(read_track_header(state, 1), 0);
    EXPECT_EQ(state.track_pos[0] - image.data(), 22);
    EXPECT_EQ(state.track_length[0], 100u);
    EXPECT_EQ(state.track_end[0] - image.data(), 122);
    EXPECT_EQ(state.track_pos[1] - image.data(), 130);
    EXPECT_EQ(state.track_length[1], 40u);
    EXPECT_EQ(state.track_end[1] - image.data(), 170);
    EXPECT_EQ(state.read_pos - image.data(), 170);

    // The "MThd" behind them is refused and nothing moves.
    EXPECT_EQ(read_track_header(state, 2), -1);
    EXPECT_EQ(state.read_pos - image.data(), 170);
    EXPECT_EQ(state.track_pos[2], nullptr);
    EXPECT_EQ(state.report.reason, Reason::track_missing);
    EXPECT_EQ(state.report.reason_track, 2);
}

} // namespace
