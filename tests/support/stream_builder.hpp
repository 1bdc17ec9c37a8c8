// Builds bitstreams for the row and driver tests: each value is written with
// the code that a decoder's tree gives it at that point, and the builder's own
// trees then change exactly as the decoder's do. The caller writes the values
// in the order the decoder reads them and names the context of each pair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "entropy/code_tree.hpp"
#include "format/bitstream.hpp"
#include "test_support.hpp"

namespace quib::test {
using namespace quib::core;

struct StreamBuilder {
    quib::core::SmallTree zeroRun[3];
    quib::core::SmallTree oneRun[3];
    quib::core::SmallTree repeatTree;
    quib::core::SmallTree nibbleTree;
    quib::core::SmallTree splitFirst[2];
    quib::core::SmallTree splitSecond[2];
    quib::core::LargeTree pairTrees[12];
    std::string bits;

    StreamBuilder() {
        for (quib::core::SmallTree& t : zeroRun) quib::core::treeInit(t);
        for (quib::core::SmallTree& t : oneRun) quib::core::treeInit(t);
        quib::core::treeInit(repeatTree);
        quib::core::treeInit(nibbleTree);
        for (quib::core::SmallTree& t : splitFirst) quib::core::treeInit(t);
        for (quib::core::SmallTree& t : splitSecond) quib::core::treeInit(t);
        for (quib::core::LargeTree& t : pairTrees) quib::core::treeInit(t);
    }

    StreamBuilder& raw(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) bits += ((value >> i) & 1) != 0 ? '1' : '0';
        return *this;
    }
    StreamBuilder& flag(bool interpolated) { return raw(interpolated ? 1 : 0, 1); }

    // A SmallTree value: its code, or the escape with n raw bits.
    StreamBuilder& small(quib::core::SmallTree& tree, int v, int n) {
        if (tree.leafOf[v] == -1) {
            bits += codeOf(tree, quib::core::SmallTree::kEscape);
            raw(static_cast<std::uint32_t>(v), n);
            quib::core::treeInsert(tree, v);
        } else {
            bits += codeOf(tree, v);
        }
        quib::core::treeUpdate(tree, v);
        return *this;
    }

    // The mode pair (first, second) in context c.
    StreamBuilder& pair(int c, int first, int second) {
        if (c == 0 || c == 8) {
            small(splitFirst[c == 0 ? 0 : 1], first, quib::core::kSplitEscapeBits);
            return small(splitSecond[c == 0 ? 0 : 1], second, quib::core::kSplitEscapeBits);
        }
        quib::core::LargeTree& tree = pairTrees[c];
        const int v = 16 * first + second;
        if (tree.leafOf[v] == -1) {
            bits += codeOf(tree, quib::core::LargeTree::kEscape);
            small(nibbleTree, v / 16, 4);
            small(nibbleTree, v % 16, 4);
            quib::core::treeInsert(tree, v);
        } else {
            bits += codeOf(tree, v);
        }
        quib::core::treeUpdate(tree, v);
        return *this;
    }

    // One horizontal run of 1-pixels (ones) or 0-pixels, split into its low,
    // mid and high values.
    StreamBuilder& run(bool ones, std::uint32_t length, int highEscapeBits) {
        quib::core::SmallTree* trees = ones ? oneRun : zeroRun;
        if (length <= 31)
            return small(trees[0], static_cast<int>(length), quib::core::kLowRunEscapeBits);
        small(trees[0], static_cast<int>(32 + length % 32), quib::core::kLowRunEscapeBits);
        if (length <= 511) {
            return small(trees[1], static_cast<int>(length / 32), quib::core::kMidRunEscapeBits);
        }
        small(trees[1], static_cast<int>(16 + (length / 32) % 16), quib::core::kMidRunEscapeBits);
        return small(trees[2], static_cast<int>(length / 512), highEscapeBits);
    }

    StreamBuilder& repeat(int count) {
        return small(repeatTree, count, quib::core::kRepeatEscapeBits);
    }

    std::vector<std::uint8_t> bytes() const { return bitsToBytes(bits); }
};

}  // namespace quib::test
