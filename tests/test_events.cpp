// SPDX-License-Identifier: MIT
// Variable-length quantities and status classes.
#include "midifile/events.hpp"
#include "support/smf_bytes.hpp"

#include <gtest/gtest.h>

namespace
{

// Checks variable-length quantities against fixed byte forms and by round trips, then the number
// of data bytes for each possible first byte. The plain functions move the caller's pointer along,
// while the ones ending in _at return the new position, or null when the quantity is not complete.
Bytes written_form(uint32_t value)
{
    Bytes image(8, 0xEE);
    uint8_t* pos = image.data();
    write_varlen(pos, value);
    // write_varlen has moved pos, so the difference is the number of bytes written.
    image.resize(static_cast<size_t>(pos - image.data()));
    return image;
}

TEST(Varlen, WritesTheShortestForm)
{
    // Each byte carries seven bits, so the pairs sit on both sides of each change of width. 0xFF
    // is 1 * 128 + 127, hence 81 7F.
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "00"},
        {0x7F, "7F"},
        {0x80, "81 00"},
        {0xFF, "81 7F"},
        {0x100, "82 00"},
        {0x3FFF, "FF 7F"},
        {0x4000, "81 80 00"},
        {0x1FFFFF, "FF FF 7F"},
        {0x200000, "81 80 80 00"},
        {0x0FFFFFFF, "FF FF FF 7F"},
    };
    for (const auto& [value, form] : cases) {
        EXPECT_EQ(to_hex(written_form(value)), form) << value;
    }
}

TEST(Varlen, ReadsAnyFormModulo32Bits)
{
    struct Case {
        const char* bytes;
        uint32_t value;
        long size;
    };
    // Bits above the 32nd fall away: 8F puts 0x0F at bit 28 and still fits, while 90 puts 0x10
    // there, which is 2^32 and leaves 0.
    const Case cases[] = {
        {"00", 0, 1},
        {"7F", 0x7F, 1},
        {"81 00", 0x80, 2},
        {"FF FF FF 7F", 0x0FFFFFFF, 4},
        {"80 00", 0, 2},
        {"80 80 00", 0, 3},
        {"80 7F", 0x7F, 2},
        {"80 80 80 80 80 05", 5, 6},
        {"81 80 80 80 00", 0x10000000, 5},
        {"8F FF FF FF 7F", 0xFFFFFFFF, 5},
        {"90 80 80 80 00", 0, 5},
    };
    for (const Case& c : cases) {
        Bytes image = hex(c.bytes);
        image.push_back(0x55); // a byte behind the quantity that must stay unread
        const uint8_t* pos = image.data();
        EXPECT_EQ(read_varlen(pos, image.data() + image.size()), c.value) << c.bytes;
        EXPECT_EQ(pos - image.data(), c.size) << c.bytes;
    }
}

TEST(Varlen, StopsAtTheLimitWhenTheBytesRunOut)
{
    const Bytes image = hex("81 80 80");
    uint32_t value = 7;
    EXPECT_EQ(read_varlen_at(image.data(), image.data() + image.size(), &value), nullptr);
    EXPECT_EQ(read_varlen_at(image.data(), image.data(), &value), nullptr);
    EXPECT_EQ(value, 7u);
    const uint8_t* pos = image.data();
    const uint8_t* end = image.data() + image.size();
    // The plain reader gives 0 for the cut quantity, not the bits gathered so far, and stops at
    // the limit.
    EXPECT_EQ(read_varlen(pos, end), 0u);
    EXPECT_EQ(pos, end);
}

TEST(Varlen, RoundTripsAcrossTheWholeRange)
{
    uint8_t image[8];
    // Steps by 1 below 0x10000, then by 9973 to keep the run short. The 64-bit counter can step
    // past the maximum without wrapping.
    for (uint64_t value = 0; value <= MAX_VARLEN; value += (value < 0x10000 ? 1 : 9973)) {
        const auto v = static_cast<uint32_t>(value);
        uint8_t* end = write_varlen_at(image, v);
        ASSERT_EQ(end - image, varlen_size(v));
        uint32_t back = 0;
        // The limit is exactly the end of the written bytes, so reading must not need a byte more.
        ASSERT_EQ(read_varlen_at(image, end, &back), end) << v;
        ASSERT_EQ(back, v);
    }
}

TEST(StatusClasses, DataByteCountForEveryByte)
{
    for (int byte = 0; byte < 256; ++byte) {
        const bool two =
            (byte >= 0x80 && byte <= 0xBF) || (byte >= 0xE0 && byte <= 0xEF) || byte == 0xF2;
        const int expected = two ? 2 : (byte >= 0xF4 ? 0 : 1);
        EXPECT_EQ(data_byte_count(static_cast<uint8_t>(byte)), expected) << byte;
    }
}

} // namespace
