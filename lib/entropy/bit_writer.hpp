// Bits out, most significant bit of each byte first, a word at a time.
//
// The writer gathers bits in a 64-bit accumulator and moves them to its buffer
// with one big-endian 64-bit store, so a write is a mask, a shift, an OR and a
// count until the accumulator is full. A store covers the whole bytes and the
// partial byte after them; the next store starts at that partial byte and
// rewrites it. The buffer is the caller's, of a fixed size; when a store has
// no room left, the written bytes go to the writer's sink and the buffer starts
// again (rarely: its owner hands the bytes on well before it is full).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "format/packed_rows.hpp"

namespace quib::core {

namespace detail {

constexpr std::size_t kStoreBytes = 8;

inline std::uint64_t lowBits(std::uint32_t value, int n) {
    return value & ((std::uint64_t{1} << n) - 1);
}

}  // namespace detail

// Takes the file's bytes in order; false when it cannot.
using ByteSink = bool (*)(void* context, const std::uint8_t* data, std::size_t size);

struct BitWriter {
    std::uint8_t* buffer = nullptr;  // written bytes, then room for a store
    std::size_t capacity = 0;        // bytes of buffer
    std::size_t size = 0;            // bytes written
    std::uint64_t accumulator = 0;   // the low `pending` bits follow the written bytes
    int pending = 0;                 // 0 to 64
    ByteSink sink = nullptr;         // takes the written bytes when the buffer is full
    void* sinkContext = nullptr;
    bool sinkFailed = false;  // the sink said no: it is not called again, and bytes are dropped
};

// The smallest buffer a writer takes: a store, and a full queue after it.
inline constexpr std::size_t kMinBitWriterBytes = 128;

// A writer of nothing yet into capacity (at least kMinBitWriterBytes) bytes of
// buffer, handing full buffers to sink.
inline void bitWriterInit(BitWriter& w, std::uint8_t* buffer, std::size_t capacity, ByteSink sink,
                          void* sinkContext) {
    w = BitWriter{};
    w.buffer = buffer;
    w.capacity = capacity;
    w.sink = sink;
    w.sinkContext = sinkContext;
}

// The whole bytes written so far go to the sink, and the buffer is empty;
// the bits of a partial byte stay pending. Call after flushWholeBytes.
[[gnu::noinline, gnu::cold]] inline void spillBitWriter(BitWriter& w) {
    if (w.size != 0 && !w.sinkFailed && !w.sink(w.sinkContext, w.buffer, w.size)) {
        w.sinkFailed = true;
    }
    w.size = 0;
}

// Moves the whole bytes of the accumulator to the buffer; fewer than 8 bits
// stay pending. Out of line, as are the other rare paths: it runs once in
// several writes, and a small write is what the code-tree walk inlines.
[[gnu::noinline]] inline void flushWholeBytes(BitWriter& w) {
    if (w.pending == 0) return;
    if (w.capacity - w.size < detail::kStoreBytes) [[unlikely]] {
        spillBitWriter(w);
    }
    storeBigEndian64(w.buffer + w.size, w.accumulator << (64 - w.pending));
    w.size += static_cast<std::size_t>(w.pending >> 3);
    w.pending &= 7;
}

// The low n bits of value, first the most significant; n is 0 to 32.
inline void writeBits(BitWriter& w, std::uint32_t value, int n) {
    if (w.pending + n > 64) flushWholeBytes(w);
    w.accumulator = (w.accumulator << n) | detail::lowBits(value, n);
    w.pending += n;
}

// Pads the last byte with 0 bits; every bit written is then in the buffer.
inline void bitWriterFinish(BitWriter& w) {
    flushWholeBytes(w);
    if (w.pending == 0) return;
    w.accumulator <<= 8 - w.pending;
    w.pending = 8;
    flushWholeBytes(w);
}

// The whole bytes written so far; the bits of a partial byte stay pending.
inline std::span<const std::uint8_t> writtenBytes(BitWriter& w) {
    flushWholeBytes(w);
    return {w.buffer, w.size};
}

// Forgets the bytes writtenBytes gave; pending bits stay.
inline void clearWrittenBytes(BitWriter& w) {
    w.size = 0;
}

// Bits held back until the bits that must precede them are known: full
// 64-bit words, first bit in the most significant, then a last word of 1 to
// 64 bits. An empty queue has no last bits, so that is the one test. It holds
// up to kQueueWords words and a last one: the encoder holds one step's values
// behind a pair, at most six run symbols of a path of at most 64 bits
// (entropy/code_tree.hpp) and 6 raw bits each, and one pair flag bit.
inline constexpr int kQueueWords = 8;

struct BitQueue {
    std::uint64_t words[kQueueWords] = {};
    int wordCount = 0;
    std::uint64_t last = 0;  // the low `lastBits` bits follow the words; the rest is stale
    int lastBits = 0;        // 0 only when the queue is empty
};

// appendBitQueueWords' room: a full queue's words and a store after the spill.
static_assert(kMinBitWriterBytes >= detail::kStoreBytes * (kQueueWords + 1));

// A word fills: it joins the words, and the bits past it start the last.
[[gnu::noinline]] inline void spillBitQueue(BitQueue& q, std::uint64_t bits, int n) {
    // lastBits is above 32 here, so both shifts are below 64.
    const int spill = q.lastBits + n - 64;
    q.words[q.wordCount++] = (q.last << (64 - q.lastBits)) | (bits >> spill);
    q.last = bits;
    q.lastBits = spill;
}

inline void queueBits(BitQueue& q, std::uint32_t value, int n) {
    const std::uint64_t bits = detail::lowBits(value, n);
    if (q.lastBits + n > 64) [[unlikely]] {
        spillBitQueue(q, bits, n);
        return;
    }
    q.last = (q.last << n) | bits;
    q.lastBits += n;
}

[[gnu::noinline]] inline void appendBitQueueWords(BitWriter& w, const BitQueue& q) {
    flushWholeBytes(w);  // fewer than 8 bits pending: a word and them fit one store
    if (w.capacity - w.size < detail::kStoreBytes * (q.wordCount + 1)) spillBitWriter(w);
    const int kept = w.pending;
    for (int i = 0; i < q.wordCount; ++i) {
        const std::uint64_t word = q.words[i];
        const std::uint64_t head =
            kept == 0 ? word : (w.accumulator << (64 - kept)) | (word >> kept);
        storeBigEndian64(w.buffer + w.size, head);
        w.size += 8;
        w.accumulator = word;
    }
}

// Writes the queue's bits after the writer's, a word per store, and empties
// the queue (its storage stays for the next).
inline void moveBitQueue(BitWriter& w, BitQueue& q) {
    if (q.lastBits == 0) return;
    if (q.wordCount != 0) [[unlikely]] {
        appendBitQueueWords(w, q);
        q.wordCount = 0;
    }
    if (q.lastBits > 32) {
        writeBits(w, static_cast<std::uint32_t>(q.last >> 32), q.lastBits - 32);
        writeBits(w, static_cast<std::uint32_t>(q.last), 32);
    } else {
        writeBits(w, static_cast<std::uint32_t>(q.last), q.lastBits);
    }
    q.lastBits = 0;
}

}  // namespace quib::core
