// The coding model that the decoder and the encoder share: every adaptive tree
// of an image and the fields that sequence the coding modes. Both directions
// allocate one, start it with codingModelInit and change it in exactly the
// same order, so that after every step the encoder's model is the decoder's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/bit_reader.hpp"
#include "entropy/code_tree.hpp"
#include "format/bitstream.hpp"

namespace quib::core {

// Large trees of the pair contexts that are not split: 1..7 and 9..11.
inline constexpr int kPairTrees = kModeContexts - 2;

inline constexpr int pairTreeIndex(int context) {
    return context - 1 - (context > kSplitContextB ? 1 : 0);
}

struct CodingModel {
    SmallTree zeroRunTrees[3];  // low, mid, high
    SmallTree oneRunTrees[3];
    SmallTree repeatTree;
    SmallTree nibbleTree;
    // The first-mode and the second-mode tree of each split context.
    SmallTree splitFirst[2];
    SmallTree splitSecond[2];
    LargeTree pairTrees[kPairTrees];
    // The large tree of each context, into pairTrees; null for the split ones.
    // A look-up costs the walk less than the index arithmetic.
    LargeTree* pairTreeOf[kModeContexts];

    // The mode sequencer, across rows: a pair gives two modes, the second
    // taken at the next step; a Repeat count runs V0 steps.
    bool secondPending;
    CodingMode currentMode;
    CodingMode secondMode;  // also the context of the next pair
    std::uint32_t repeatCount;
};

inline constexpr int splitIndex(int context) {
    return context == kSplitContextA ? 0 : 1;
}

// Every tree fresh, the sequencer at the start of an image.
void codingModelInit(CodingModel& model);

// Decodes the next two modes in context c (the second mode of the pair
// before, V0 at the start of an image) and updates the trees it used.
inline void decodeModePair(CodingModel& model, BitReader& reader, int c, CodingMode& first,
                           CodingMode& second) {
    if (isSplitContext(c)) {
        SmallTree& firstTree = model.splitFirst[splitIndex(c)];
        const int f = treeDecode(firstTree, reader, kSplitEscapeBits);
        treeUpdate(firstTree, f);
        SmallTree& secondTree = model.splitSecond[splitIndex(c)];
        const int s = treeDecode(secondTree, reader, kSplitEscapeBits);
        treeUpdate(secondTree, s);
        first = static_cast<CodingMode>(f);
        second = static_cast<CodingMode>(s);
        return;
    }
    LargeTree& tree = *model.pairTreeOf[c];
    const int s = treeDecodeLarge(tree, model.nibbleTree, reader);
    treeUpdate(tree, s);
    // A symbol is never negative: unsigned halves are a shift and a mask.
    const auto u = static_cast<unsigned>(s);
    first = static_cast<CodingMode>(u / kPairSymbolBase);
    second = static_cast<CodingMode>(u % kPairSymbolBase);
}

}  // namespace quib::core
