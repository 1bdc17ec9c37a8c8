// Bits out, most significant bit of each byte first, a word at a time.
//
// The writer gathers bits in a 64-bit accumulator and moves them to its buffer
// with one big-endian 64-bit store, so a write is a mask, a shift, an OR and a
// count until the accumulator is full. A store covers the whole bytes and the
// partial byte after them; the next store starts at that partial byte and
// rewrites it. The buffer keeps 8 bytes of room past the written bytes for the
// store, and grows (rarely: it is drained, not freed) when that room runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "format/packed_rows.hpp"

namespace quib {

namespace bitwriter_detail {

constexpr std::size_t kStoreBytes = 8;

inline std::uint64_t lowBits(std::uint32_t value, int n) {
    return value & ((std::uint64_t{1} << n) - 1);
}

}  // namespace bitwriter_detail

struct BitWriter {
    std::vector<std::uint8_t> buffer;  // written bytes, then room for a store
    std::size_t size = 0;              // bytes written
    std::uint64_t accumulator = 0;     // the low `pending` bits follow the written bytes
    int pending = 0;                   // 0 to 64
};

// Room for `bytes` more bytes without growing.
inline void reserveBitWriter(BitWriter& w, std::size_t bytes) {
    const std::size_t needed = w.size + bytes + bitwriter_detail::kStoreBytes;
    if (w.buffer.size() < needed) w.buffer.resize(needed);
}

// Doubles the buffer: the room for a store has run out.
[[gnu::noinline, gnu::cold]] inline void growBitWriter(BitWriter& w) {
    w.buffer.resize(w.buffer.size() < 64 ? 64 : 2 * w.buffer.size());
}

// Moves the whole bytes of the accumulator to the buffer; fewer than 8 bits
// stay pending. Out of line, as are the other rare paths: it runs once in
// several writes, and a small write is what the code-tree walk inlines.
[[gnu::noinline]] inline void flushWholeBytes(BitWriter& w) {
    if (w.pending == 0) return;
    if (w.buffer.size() - w.size < bitwriter_detail::kStoreBytes) [[unlikely]] {
        growBitWriter(w);
    }
    storeBigEndian64(w.buffer.data() + w.size, w.accumulator << (64 - w.pending));
    w.size += static_cast<std::size_t>(w.pending >> 3);
    w.pending &= 7;
}

// The low n bits of value, first the most significant; n is 0 to 32.
inline void writeBits(BitWriter& w, std::uint32_t value, int n) {
    if (w.pending + n > 64) flushWholeBytes(w);
    w.accumulator = (w.accumulator << n) | bitwriter_detail::lowBits(value, n);
    w.pending += n;
}

// Pads the last byte with 0 bits; every bit written is then in the buffer.
inline void flushBitWriter(BitWriter& w) {
    flushWholeBytes(w);
    if (w.pending == 0) return;
    w.accumulator <<= 8 - w.pending;
    w.pending = 8;
    flushWholeBytes(w);
}

// The whole bytes written so far; the bits of a partial byte stay pending.
inline std::span<const std::uint8_t> writtenBytes(BitWriter& w) {
    flushWholeBytes(w);
    return {w.buffer.data(), w.size};
}

// Forgets the bytes writtenBytes gave; pending bits stay.
inline void clearWrittenBytes(BitWriter& w) {
    w.size = 0;
}

// Bits held back until the bits that must precede them are known: full
// 64-bit words, first bit in the most significant, then a last word of 1 to
// 64 bits. An empty queue has no last bits, so that is the one test.
struct BitQueue {
    std::vector<std::uint64_t> words;
    std::uint64_t last = 0;  // the low `lastBits` bits follow the words; the rest is stale
    int lastBits = 0;        // 0 only when the queue is empty
};

// A word fills: it joins the words, and the bits past it start the last.
[[gnu::noinline]] inline void spillBitQueue(BitQueue& q, std::uint64_t bits, int n) {
    // lastBits is above 32 here, so both shifts are below 64.
    const int spill = q.lastBits + n - 64;
    q.words.push_back((q.last << (64 - q.lastBits)) | (bits >> spill));
    q.last = bits;
    q.lastBits = spill;
}

inline void queueBits(BitQueue& q, std::uint32_t value, int n) {
    const std::uint64_t bits = bitwriter_detail::lowBits(value, n);
    if (q.lastBits + n > 64) [[unlikely]] {
        spillBitQueue(q, bits, n);
        return;
    }
    q.last = (q.last << n) | bits;
    q.lastBits += n;
}

[[gnu::noinline]] inline void appendBitQueueWords(BitWriter& w, const BitQueue& q) {
    reserveBitWriter(w, (q.words.size() + 1) * 8);
    flushWholeBytes(w);  // fewer than 8 bits pending: a word and them fit one store
    const int kept = w.pending;
    for (const std::uint64_t word : q.words) {
        const std::uint64_t head =
            kept == 0 ? word : (w.accumulator << (64 - kept)) | (word >> kept);
        storeBigEndian64(w.buffer.data() + w.size, head);
        w.size += 8;
        w.accumulator = word;
    }
}

// Writes the queue's bits after the writer's, a word per store, and empties
// the queue (its storage stays for the next).
inline void moveBitQueue(BitWriter& w, BitQueue& q) {
    if (q.lastBits == 0) return;
    if (!q.words.empty()) [[unlikely]] {
        appendBitQueueWords(w, q);
        q.words.clear();
    }
    if (q.lastBits > 32) {
        writeBits(w, static_cast<std::uint32_t>(q.last >> 32), q.lastBits - 32);
        writeBits(w, static_cast<std::uint32_t>(q.last), 32);
    } else {
        writeBits(w, static_cast<std::uint32_t>(q.last), q.lastBits);
    }
    q.lastBits = 0;
}

}  // namespace quib
