#include "decode/row_write_out.hpp"

#include <cstring>

#include "core/cpu_clones.hpp"
#include "format/packed_rows.hpp"

namespace quib::core {

namespace {

// A row with fewer switches than one in kSparseRow words is written by the
// words that hold them: below that, reading every word costs more.
constexpr std::size_t kSparseRow = 4;

inline void storeWord(std::uint8_t* p, RowWord v) {
    if constexpr (kRowWordBits == 64)
        storeBigEndian64(p, v);
    else
        storeBigEndian32(p, v);
}

}  // namespace

QUIB_CPU_CLONES void writeRow(const std::uint32_t* first, const std::uint32_t* end,
                              RowWord* scratch, std::uint32_t bytesPerLine, std::uint8_t* row) {
    const std::uint32_t fullWords = bytesPerLine / std::uint32_t{sizeof(RowWord)};
    RowWord carry = ~RowWord{0};  // the row starts at 1
    if (static_cast<std::size_t>(end - first) * kSparseRow < fullWords) {
        // Only the words that hold a switch are read; the words between are
        // the carry, a byte repeated, filled a stretch at a time.
        std::uint32_t w = 0;
        for (const std::uint32_t* at = first; at != end; ++at) {
            const std::uint32_t k = *at / kRowWordBits;
            if (k < w) continue;  // a switch in the word just written
            if (k >= fullWords) break;
            std::memset(row + sizeof(RowWord) * w, static_cast<int>(carry & 0xFF),
                        sizeof(RowWord) * (k - w));
            const RowWord v = scratch[k] ^ carry;
            scratch[k] = 0;
            carry = 0 - (v & 1);
            storeWord(row + sizeof(RowWord) * k, v);
            w = k + 1;
        }
        std::memset(row + sizeof(RowWord) * w, static_cast<int>(carry & 0xFF),
                    sizeof(RowWord) * (fullWords - w));
    } else {
        for (std::uint32_t w = 0; w < fullWords; ++w) {
            const RowWord v = scratch[w] ^ carry;
            scratch[w] = 0;
            carry = 0 - (v & 1);
            storeWord(row + sizeof(RowWord) * w, v);
        }
    }
    // The word that holds the rest of the row and its last byte.
    const RowWord v = scratch[fullWords] ^ carry;
    scratch[fullWords] = 0;
    // Where a switch at the buffer's end lands.
    scratch[(bytesPerLine + 1) / sizeof(RowWord)] = 0;
    std::uint8_t* tail = row + sizeof(RowWord) * fullWords;
    const auto rest = static_cast<std::uint32_t>(bytesPerLine - sizeof(RowWord) * fullWords);
    for (std::uint32_t i = 0; i < rest; ++i)
        tail[i] = static_cast<std::uint8_t>(v >> (kRowWordBits - 8 - 8 * i));
    tail[rest] |= static_cast<std::uint8_t>(v >> (kRowWordBits - 8 - 8 * rest));
}

}  // namespace quib::core
