// The code tree's jump table against its links: after every change to a tree,
// each entry names what a walk from the root by the entry's bits reaches
// through the child links (a leaf's symbol, or the node at the table's depth)
// and at which depth.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "entropy/code_tree.hpp"

using namespace quib;
using namespace quib::core;

namespace {

// Empty when every entry agrees with the walk; else what the first wrong one says.
template <int S>
std::string jumpDisagreement(const CodeTree<S>& tree) {
    for (unsigned x = 0; x < (1u << kJumpBits); ++x) {
        int node = 0, depth = 0;
        while (!tree.nodes[node].isLeaf && depth < kJumpBits) {
            const unsigned bit = (x >> (kJumpBits - 1 - depth)) & 1;
            node = tree.nodes[node].childOrSymbol + static_cast<int>(bit);
            ++depth;
        }
        const unsigned target =
            tree.nodes[node].isLeaf
                ? static_cast<unsigned>(tree.nodes[node].childOrSymbol) | kJumpLeaf
                : static_cast<unsigned>(node);
        const unsigned expected = target | static_cast<unsigned>(depth) << kJumpDepthShift;
        if (tree.jump[x] != expected) {
            return "entry " + std::to_string(x) + " is " + std::to_string(tree.jump[x]) +
                   ", the links give " + std::to_string(expected);
        }
    }
    return {};
}

// Empty when every internal node's bit-0 child sits at an odd index, as the
// branch bits read from slot parity need; else the first node that breaks it.
template <int S>
std::string parityDisagreement(const CodeTree<S>& tree) {
    for (int k = 0; k < tree.nodeCount; ++k) {
        const TreeNode& n = tree.nodes[k];
        if (!n.isLeaf && n.childOrSymbol % 2 != 1)
            return "node " + std::to_string(k) + " has its bit-0 child at " +
                   std::to_string(n.childOrSymbol);
    }
    return {};
}

// Inserts and counts from a generator that favours a few values, so that
// swaps, inserts and rescales all happen; checks the table after each.
template <int S>
void runAndCheckEveryStep(std::uint32_t seed, int steps, int spread) {
    CodeTree<S> tree;
    treeInit(tree);
    ASSERT_EQ(jumpDisagreement(tree), "") << "fresh tree";
    std::uint32_t x = seed;
    int rescales = 0;
    for (int i = 0; i < steps; ++i) {
        x = x * 1103515245u + 12345u;
        const int range = 1 + static_cast<int>((x >> 28) % static_cast<std::uint32_t>(spread));
        const int v = static_cast<int>((x >> 12) % static_cast<std::uint32_t>(range));
        const std::uint32_t rootBefore = tree.nodes[0].weight;
        if (treeCanInsert(tree, v)) {
            treeInsert(tree, v);
            ASSERT_EQ(jumpDisagreement(tree), "") << "after inserting " << v << " at step " << i;
            ASSERT_EQ(parityDisagreement(tree), "") << "after inserting " << v << " at step " << i;
        }
        treeUpdate(tree, v);
        if (tree.nodes[0].weight < rootBefore) ++rescales;
        ASSERT_EQ(jumpDisagreement(tree), "") << "after counting " << v << " at step " << i;
        ASSERT_EQ(parityDisagreement(tree), "") << "after counting " << v << " at step " << i;
    }
    EXPECT_GT(rescales, 0) << "the run never rescaled";
}

TEST(JumpTable, AgreesWithTheLinksAfterEveryChangeOfASmallTree) {
    runAndCheckEveryStep<kSmallTreeSymbols>(99, 120000, kSmallTreeSymbols - 2);
}

TEST(JumpTable, AgreesWithTheLinksAfterEveryChangeOfALargeTree) {
    runAndCheckEveryStep<kLargeTreeSymbols>(7, 120000, kLargeTreeSymbols - 2);
}

}  // namespace
