// The bit reader over a host file: block refills, bit order, and where the
// real data ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "entropy/bit_reader.hpp"
#include "test_support.hpp"

using namespace quib;
using namespace quib::core;
using quib::test::MemoryBitReader;

namespace {

// Bytes that differ from one another and each hold both bit values, so that a
// bit taken from the wrong byte or a stale block shows.
std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(((i * 73 + 0x5B) & 0x7E) | (i % 2 == 0 ? 0x80 : 0x01));
    }
    return bytes;
}

int bitOf(const std::vector<std::uint8_t>& bytes, std::size_t bit) {
    return (bytes[bit / 8] >> (7 - bit % 8)) & 1;
}

TEST(BitReader, BlocksOfFiveRowsAreReadOnlyWhenTheirFirstBitIsNeeded) {
    // bytesPerLine 2: blocks of 10 bytes.
    const std::vector<std::uint8_t> data = pattern(25);
    MemoryBitReader in(data, 10);
    EXPECT_EQ(in.file.reads, 0);

    EXPECT_EQ(readBit(in.reader), bitOf(data, 0));
    EXPECT_EQ(in.file.reads, 1);
    EXPECT_EQ(in.file.position, 10u);  // the whole block and nothing more
    for (std::size_t bit = 1; bit < 80; ++bit) {
        ASSERT_EQ(readBit(in.reader), bitOf(data, bit)) << bit;
    }
    EXPECT_EQ(in.file.reads, 1);

    // The 81st bit is bit 7 of the next block's first byte.
    EXPECT_EQ(readBit(in.reader), bitOf(data, 80));
    EXPECT_EQ(in.file.reads, 2);
    EXPECT_EQ(in.file.position, 20u);
    for (std::size_t bit = 81; bit < 200; ++bit) {
        ASSERT_EQ(readBit(in.reader), bitOf(data, bit)) << bit;
    }
    EXPECT_EQ(in.reader.fault, DecodeFault::none);
}

TEST(BitReader, ReadBitsTakesTheFirstBitAsTheMostSignificant) {
    struct Case {
        const char* bits;
        std::vector<int> widths;
        std::vector<int> values;
    };
    const Case cases[] = {
        {"101100", {6}, {44}},
        {"101100 1", {0, 6, 0, 1}, {0, 44, 0, 1}},  // n = 0 takes no bit
        {"1 0", {-1, 1, 1}, {0, 1, 0}},             // nor does a negative n
        {"111 0110 10011 000001", {3, 4, 5, 6}, {7, 6, 19, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        MemoryBitReader in(quib::test::bitsToBytes(c.bits), 10);
        for (std::size_t i = 0; i < c.widths.size(); ++i) {
            EXPECT_EQ(readBits(in.reader, c.widths[i]), c.values[i]) << "read " << i;
        }
        EXPECT_EQ(in.reader.fault, DecodeFault::none);
    }
}

TEST(BitReader, DataEndsWhereTheHostStoppedDelivering) {
    // Every byte the refills supplied reads as itself; the first bit past them
    // marks the decode out of data, and from then on only 0 bits come, with no
    // more reads, even where the buffer still holds an earlier block's bytes.
    struct Case {
        const char* name;
        std::size_t fileBytes;
        std::int32_t bufferSize;
        std::int32_t maxRead;
        int failReadAt;
        std::size_t realBytes;
    };
    const Case cases[] = {
        {"empty stream", 0, 10, 0x7FFFFFFF, -1, 0},
        {"ends inside the first block", 3, 10, 0x7FFFFFFF, -1, 3},
        {"ends at a block boundary", 20, 10, 0x7FFFFFFF, -1, 20},
        {"ends inside a later block", 23, 10, 0x7FFFFFFF, -1, 23},
        {"reads of 3 bytes fill whole blocks", 25, 10, 3, -1, 25},
        {"reads of 1 byte fill whole blocks", 12, 10, 1, -1, 12},
        {"first read fails", 30, 10, 3, 0, 0},
        {"read fails inside the first refill", 30, 10, 3, 2, 6},
        // Reads give 4, 4, 2 (block 1), then 4 and a failure (block 2).
        {"read fails inside a later refill", 30, 10, 4, 4, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> data = pattern(c.fileBytes);
        MemoryBitReader in(data, c.bufferSize);
        in.file.maxRead = c.maxRead;
        in.file.failReadAt = c.failReadAt;
        for (std::size_t bit = 0; bit < 8 * c.realBytes; ++bit) {
            ASSERT_EQ(readBit(in.reader), bitOf(data, bit)) << bit;
        }
        EXPECT_EQ(in.reader.fault, DecodeFault::none);
        const int readsBefore = in.file.reads;
        EXPECT_EQ(readBit(in.reader), 0);
        EXPECT_EQ(in.reader.fault, DecodeFault::outOfData);
        int ones = 0;
        for (int bit = 0; bit < 200; ++bit) ones += readBit(in.reader);
        EXPECT_EQ(ones, 0);
        EXPECT_EQ(readBits(in.reader, 6), 0);
        EXPECT_LE(in.file.reads, readsBefore + 1);  // at most the refill that found nothing
        EXPECT_EQ(in.reader.fault, DecodeFault::outOfData);
    }
}

TEST(BitReader, ShortReadsAreJoinedIntoOneBlock) {
    const std::vector<std::uint8_t> data = pattern(20);
    MemoryBitReader in(data, 10);
    in.file.maxRead = 3;
    EXPECT_EQ(readBit(in.reader), bitOf(data, 0));
    EXPECT_EQ(in.file.reads, 4);  // 3 + 3 + 3 + 1
    EXPECT_EQ(in.file.position, 10u);
}

TEST(BitReader, TheFirstFaultMarkStays) {
    MemoryBitReader in(std::vector<std::uint8_t>(1, 0xFF), 10);
    EXPECT_EQ(readBit(in.reader), 1);
    markFault(in.reader, DecodeFault::corrupt);
    readBits(in.reader, 6);
    readBits(in.reader, 6);  // past the data
    EXPECT_EQ(in.reader.fault, DecodeFault::corrupt);
}

}  // namespace
