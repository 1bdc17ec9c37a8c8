// The encoder's bit writer and its queue of held bits: bit order, writes that
// cross byte and word boundaries, a queue appended at every bit offset, the
// padding of the last byte, bytes taken while bits are pending, and a full
// buffer handed to the sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "entropy/bit_writer.hpp"

using namespace quib;
using namespace quib::core;

namespace {

struct Write {
    std::uint32_t value;
    int n;
};

// The expected stream as text, one character per bit, packed only at the end.
struct BitString {
    std::string bits;

    void put(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bits += ((value >> i) & 1) != 0 ? '1' : '0';
    }
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out((bits.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < bits.size(); ++i) {
            if (bits[i] == '1') out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        }
        return out;
    }
};

// A writer into a buffer of its own, keeping what its sink was handed.
struct CollectingWriter : BitWriter {
    std::vector<std::uint8_t> room;
    std::vector<std::uint8_t> sunk;
    explicit CollectingWriter(std::size_t bytes = 4096) : room(bytes) {
        bitWriterInit(*this, room.data(), room.size(), &collect, this);
    }
    static bool collect(void* context, const std::uint8_t* data, std::size_t size) {
        auto* w = static_cast<CollectingWriter*>(context);
        w->sunk.insert(w->sunk.end(), data, data + size);
        return true;
    }
};

std::vector<std::uint8_t> finished(CollectingWriter& w) {
    bitWriterFinish(w);
    const std::span<const std::uint8_t> bytes = writtenBytes(w);
    std::vector<std::uint8_t> all = w.sunk;
    all.insert(all.end(), bytes.begin(), bytes.end());
    return all;
}

// Values whose bits differ along the word, with bits set above any width, so
// that a shift by the wrong amount or a missing mask shows.
std::uint32_t patternValue(int i) {
    return 0xB3A5C96Du * static_cast<std::uint32_t>(2 * i + 1) ^ 0xF0000000u;
}

// Writes `bits` bits of the pattern in pieces of 1 to 32 bits.
void putPrefix(BitWriter& w, BitString& model, int bits) {
    for (int i = 0; bits > 0; ++i) {
        const int n = std::min(bits, 1 + (i * 7) % 32);
        writeBits(w, patternValue(i), n);
        model.put(patternValue(i), n);
        bits -= n;
    }
}

TEST(BitWriter, WritesTheLowBitsOfEachValueMostSignificantFirst) {
    struct Case {
        const char* name;
        std::vector<Write> writes;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one bit, padded", {{1, 1}}, {0x80}},
        {"three single bits", {{1, 1}, {0, 1}, {1, 1}}, {0xA0}},
        {"bits above the width ignored", {{0xFF, 4}}, {0xF0}},
        {"zero-bit writes add nothing", {{0x3, 0}, {1, 1}, {0xFFFFFFFF, 0}}, {0x80}},
        {"3 and 5 bits fill a byte", {{0x5, 3}, {0x1F, 5}}, {0xBF}},
        {"a whole byte is not padded", {{0xA5, 8}}, {0xA5}},
        {"9 bits", {{0x1FF, 9}}, {0xFF, 0x80}},
        {"16 bits", {{0xABCD, 16}}, {0xAB, 0xCD}},
        {"32 bits after one", {{1, 1}, {0xDEADBEEF, 32}}, {0xEF, 0x56, 0xDF, 0x77, 0x80}},
        {"two 32-bit words",
         {{0x01234567, 32}, {0x89ABCDEF, 32}},
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {"across the 64-bit word",
         {{0x7, 3}, {0xFFFFFFFF, 32}, {0, 32}, {1, 1}},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xE0, 0x00, 0x00, 0x00, 0x10}},
        {"64 bits then 7",
         {{0x80000001, 32}, {0x00000001, 32}, {0x7F, 7}},
         {0x80, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xFE}},
    };
    for (const Case& c : cases) {
        CollectingWriter w;
        for (const Write& write : c.writes) writeBits(w, write.value, write.n);
        EXPECT_EQ(finished(w), c.bytes) << c.name;
    }
}

TEST(BitWriter, PadsTheLastByteWithZeroBitsOnce) {
    for (int n = 1; n <= 7; ++n) {
        CollectingWriter w;
        writeBits(w, 0xFF, n);
        bitWriterFinish(w);
        bitWriterFinish(w);
        const std::span<const std::uint8_t> bytes = writtenBytes(w);
        ASSERT_EQ(bytes.size(), 1u) << n;
        EXPECT_EQ(bytes[0], static_cast<std::uint8_t>(0xFF << (8 - n))) << n;
    }
}

TEST(BitWriter, EveryWidthAtEveryBitOffset) {
    // Five writes of n bits after `offset` bits: they cross bytes and the
    // accumulator's word at every alignment.
    for (int offset = 0; offset < 64; ++offset) {
        for (int n = 1; n <= 32; ++n) {
            CollectingWriter w;
            BitString model;
            putPrefix(w, model, offset);
            for (int k = 0; k < 5; ++k) {
                writeBits(w, patternValue(100 + k), n);
                model.put(patternValue(100 + k), n);
            }
            writeBits(w, 0x5, 3);
            model.put(0x5, 3);
            ASSERT_EQ(finished(w), model.bytes()) << "offset " << offset << ", " << n << " bits";
        }
    }
}

TEST(BitWriter, HandsAFullBufferToItsSinkAndGoesOn) {
    CollectingWriter w(kMinBitWriterBytes);
    BitString model;
    for (int i = 0; i < 100000; ++i) {
        const int n = 1 + (i * 13) % 32;
        writeBits(w, patternValue(i), n);
        model.put(patternValue(i), n);
    }
    EXPECT_GT(w.sunk.size(), 100000u);
    EXPECT_EQ(finished(w), model.bytes());
}

TEST(BitWriter, ASinkThatFailsIsNotCalledAgain) {
    struct Failing : BitWriter {
        std::uint8_t room[kMinBitWriterBytes];
        int calls = 0;
        Failing() { bitWriterInit(*this, room, sizeof room, &refuse, this); }
        static bool refuse(void* context, const std::uint8_t*, std::size_t) {
            ++static_cast<Failing*>(context)->calls;
            return false;
        }
    } w;
    for (int i = 0; i < 1000; ++i) writeBits(w, patternValue(i), 32);
    bitWriterFinish(w);
    EXPECT_TRUE(w.sinkFailed);
    EXPECT_EQ(w.calls, 1);
}

TEST(BitWriter, BytesTakenMidStreamLeaveThePartialByte) {
    CollectingWriter w;
    writeBits(w, 0xABC, 12);
    std::span<const std::uint8_t> bytes = writtenBytes(w);
    ASSERT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
              std::vector<std::uint8_t>{0xAB});
    clearWrittenBytes(w);

    writeBits(w, 0xD, 4);  // completes 0xCD
    bytes = writtenBytes(w);
    ASSERT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
              std::vector<std::uint8_t>{0xCD});
    clearWrittenBytes(w);

    writeBits(w, 0x5, 3);
    EXPECT_TRUE(writtenBytes(w).empty());
    EXPECT_EQ(finished(w), std::vector<std::uint8_t>{0xA0});
}

TEST(BitQueue, AppendedAfterTheBitsWrittenBeforeIt) {
    // 1; held: 60 ones, then 11111000 across the end of the first word; 1.
    // So 65 ones, then 1000 and 1, padded.
    CollectingWriter w;
    BitQueue q;
    writeBits(w, 1, 1);
    queueBits(q, 0xFFFFFFFF, 32);
    queueBits(q, 0xFFFFFFF, 28);
    queueBits(q, 0xF8, 8);
    moveBitQueue(w, q);
    writeBits(w, 1, 1);
    EXPECT_EQ(finished(w),
              (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC4}));
}

TEST(BitQueue, AppendedAtEveryBitOffset) {
    const int queueLengths[] = {0, 1, 7, 31, 32, 33, 63, 64, 65, 127, 128, 200};
    // Offsets from 960 bits leave the smallest buffer short of room for the
    // queue's words, which then follow a hand-over to the sink.
    for (int offset = 0; offset < 1032; offset = offset == 71 ? 960 : offset + 1) {
        for (const int length : queueLengths) {
            CollectingWriter w(kMinBitWriterBytes);
            BitQueue q;
            BitString model;
            putPrefix(w, model, offset);
            // Twice, so that a queue emptied by the move starts again empty.
            for (int round = 0; round < 2; ++round) {
                int left = length;
                for (int i = 0; left > 0; ++i) {
                    const int n = std::min(left, 1 + (i * 11 + round) % 32);
                    queueBits(q, patternValue(50 + i), n);
                    model.put(patternValue(50 + i), n);
                    left -= n;
                }
                moveBitQueue(w, q);
                writeBits(w, 0x3, 2);
                model.put(0x3, 2);
            }
            ASSERT_EQ(finished(w), model.bytes())
                << "offset " << offset << ", " << length << " bits held";
        }
    }
}

}  // namespace
