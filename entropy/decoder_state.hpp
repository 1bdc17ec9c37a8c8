// The working record of one decode: the bit reader, the 24 code trees and the
// fields that sequence the coding modes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/bit_reader.hpp"
#include "entropy/code_tree.hpp"

namespace quib {

// Value of one coding mode.
enum CodingMode : std::int32_t {
    kVR4 = 0,
    kVR3 = 1,
    kVR2 = 2,
    kVR1 = 3,
    kV0 = 4,
    kVL1 = 5,
    kVL2 = 6,
    kVL3 = 7,
    kVL4 = 8,
    kHorizontal = 9,
    kPass = 10,
    kRepeat = 11,
    kStop = 12,  // and every value above
};

// Raw bits of the escapes of the trees whose width is fixed.
inline constexpr int kLowRunEscapeBits = 6;
inline constexpr int kMidRunEscapeBits = 5;
inline constexpr int kRepeatEscapeBits = 6;
inline constexpr int kSplitEscapeBits = 4;

// Index into the SplitTrees: one first-mode and one second-mode tree for each
// of the two split contexts, in the order they are allocated.
inline constexpr int splitTreeIndex(int context, bool secondOfPair) {
    return (secondOfPair ? 2 : 0) + (context == 8 ? 1 : 0);
}

// Words of the line decoder's span toggles (bilevel/span_toggles.hpp) for rows
// of bytesPerLine + 1 bytes: one bit per pixel and a word for a toggle at the
// buffer's end.
inline std::size_t spanToggleWords(std::uint32_t bytesPerLine) {
    return (static_cast<std::size_t>(bytesPerLine) + 1) / 8 + 1;
}

struct DecoderState {
    BitReader reader;
    // In the reader's allocation, behind its buffer, so that a decode makes no
    // allocation more; all 0 between rows.
    std::uint64_t* spanToggles;
    SmallTree* zeroRunTrees[3];  // low, mid, high
    SmallTree* oneRunTrees[3];
    SmallTree* repeatTree;
    SmallTree* nibbleTree;
    SmallTree* splitTrees[4];
    LargeTree* pairTrees[12];  // indexed by context; 0 and 8 are built but unused

    bool secondPending;
    CodingMode currentMode;
    CodingMode secondMode;  // also the context of the next pair
    std::uint32_t repeatCount;
    std::int32_t rowsDelivered;
};

// Builds the state for rows of bytesPerLine bytes: 1, or 0 when memory ran out
// (with everything allocated so far released). bytesPerLine is at least 1 and
// 5 * bytesPerLine fits in 32 bits; the caller has checked both.
std::int32_t buildDecoderState(DecoderState& state, std::uint32_t bytesPerLine);
void releaseDecoderState(DecoderState& state);

// Decodes the next two modes in context c (the second mode of the pair before,
// 4 at the start of an image) and updates the trees it used.
inline void decodeModePair(DecoderState& state, int c, CodingMode& first, CodingMode& second) {
    if (c == 0 || c == 8) {
        SmallTree& firstTree = *state.splitTrees[splitTreeIndex(c, false)];
        const int f = treeDecode(firstTree, state.reader, kSplitEscapeBits);
        treeUpdate(firstTree, f);
        SmallTree& secondTree = *state.splitTrees[splitTreeIndex(c, true)];
        const int s = treeDecode(secondTree, state.reader, kSplitEscapeBits);
        treeUpdate(secondTree, s);
        first = static_cast<CodingMode>(f);
        second = static_cast<CodingMode>(s);
        return;
    }
    LargeTree& tree = *state.pairTrees[c];
    const int s = treeDecodeLarge(tree, *state.nibbleTree, state.reader);
    treeUpdate(tree, s);
    first = static_cast<CodingMode>(s / 16);
    second = static_cast<CodingMode>(s % 16);
}

}  // namespace quib
