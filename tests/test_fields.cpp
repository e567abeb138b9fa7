// SPDX-License-Identifier: MIT
// Big-endian fields and chunk tags.
#include "midifile/fields.hpp"
#include "support/smf_bytes.hpp"

#include <gtest/gtest.h>

namespace
{

// Fixed byte patterns pin the byte order of the readers and writers of 16-bit and 32-bit fields,
// and the tag comparison. The readers are tested alone first, then on bytes the writers put down.
TEST(Fields, ReadsBigEndianWords)
{
    struct Case {
        const char* bytes;
        uint32_t be16;
        uint32_t be32;
    };
    const Case cases[] = {
        {"01 E0 00 00", 480, 0x01E00000},
        {"00 01 00 00", 1, 0x00010000},
        {"FF FF FF FF", 0xFFFF, 0xFFFFFFFF},
        {"00 00 00 06", 0, 6},
        {"00 00 01 00", 0, 256},
        {"01 00 00 00", 256, 0x01000000},
    };
    for (const Case& c : cases) {
        const Bytes bytes = hex(c.bytes);
        EXPECT_EQ(get_be16(bytes.data()), c.be16) << c.bytes;
        EXPECT_EQ(get_be32(bytes.data()), c.be32) << c.bytes;
    }
}

TEST(Fields, WritesBigEndianWordsAtOddPositions)
{
    // Three fields at offsets 1, 3 and 7 fill bytes 1 to 8. Byte 0 must keep its AA, which shows
    // that nothing is written in front of a field; 480 is 01 E0.
    Bytes image(9, 0xAA);
    put_be16(image.data() + 1, 480);
    put_be32(image.data() + 3, 256);
    put_be16(image.data() + 7, 0xFFFF);
    EXPECT_EQ(to_hex(image), "AA 01 E0 00 00 01 00 FF FF");
    EXPECT_EQ(get_be16(image.data() + 1), 480);
    EXPECT_EQ(get_be32(image.data() + 3), 256u);
}

TEST(Fields, TagComparisonCountsCaseAndOnlyTheCountedBytes)
{
    // The fifth byte lies outside the count of 4. With a count of 0 no byte is compared, so no tag
    // differs.
    const Bytes mthd = hex("4D 54 68 64 FF"); // "MThd" and a byte behind it
    EXPECT_EQ(tag_differs(mthd.data(), "MThd", 4), 0);
    EXPECT_EQ(tag_differs(mthd.data(), "MThD", 4), 1);
    EXPECT_EQ(tag_differs(mthd.data(), "mthd", 4), 1);
    EXPECT_EQ(tag_differs(mthd.data(), "MTrk", 4), 1);
    EXPECT_EQ(tag_differs(mthd.data(), "MTxx", 2), 0);
    EXPECT_EQ(tag_differs(mthd.data(), "xxxx", 0), 0);
}

} // namespace
