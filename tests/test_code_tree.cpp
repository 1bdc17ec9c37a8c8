// The adaptive code tree against its worked examples: every tie-break matters,
// since encoder and decoder must change their trees identically.
#include <gtest/gtest.h>

#include "core/memory.hpp"
#include "decode/image_decoder.hpp"
#include "entropy/code_tree.hpp"
#include "entropy/coding_model.hpp"
#include "test_support.hpp"

using namespace quib;
using quibtest::codeOf;
using quibtest::MemoryBitReader;

namespace {

// An escape bringing v, then its update, as the decoder does it.
template <int S>
void learn(CodeTree<S>& tree, int v) {
    // The order matters: the insert adds the leaf with weight 0, and an update of a symbol that
    // has no leaf counts nothing.
    treeInsert(tree, v);
    treeUpdate(tree, v);
}

// Checks the tree's invariants: weights never rise with the index, siblings lie side by side,
// links agree in both directions, and an inner node weighs as much as its children. A failed
// ASSERT leaves only this helper, not the calling test.
template <int S>
void expectConsistent(const CodeTree<S>& tree) {
    // A binary tree with n leaves has n - 1 inner nodes, 2n - 1 in all. A fresh tree has 2 leaves
    // and 3 nodes.
    ASSERT_EQ(tree.nodeCount % 2, 1);
    for (int k = 1; k < tree.nodeCount; ++k) {
        EXPECT_GE(tree.nodes[k - 1].weight, tree.nodes[k].weight) << "weight order at " << k;
    }
    for (int k = 0; k < tree.nodeCount; ++k) {
        const TreeNode& n = tree.nodes[k];
        if (n.isLeaf) {
            // leafOf has to be updated whenever a leaf moves, or the next update would start from
            // the wrong node.
            EXPECT_EQ(tree.leafOf[n.childOrSymbol], k);
        } else {
            // The root is node 0, so sibling pairs sit at 1 and 2, 3 and 4, and so on; the bit-1
            // child is found by adding 1.
            EXPECT_EQ(n.childOrSymbol % 2, 1) << "bit-0 child of " << k << " at an even index";
            EXPECT_EQ(tree.nodes[n.childOrSymbol].parent, k);
            EXPECT_EQ(tree.nodes[n.childOrSymbol + 1].parent, k);
            EXPECT_EQ(n.weight,
                      tree.nodes[n.childOrSymbol].weight + tree.nodes[n.childOrSymbol + 1].weight);
        }
    }
}

TEST(CodeTree, FreshTreeDecodesStartSymbolAndEscapeFromOneBit) {
    SmallTree small;
    treeInit(small);
    LargeTree large;
    treeInit(large);
    EXPECT_EQ(codeOf(small, 64), "0");
    EXPECT_EQ(codeOf(small, 65), "1");
    EXPECT_EQ(codeOf(large, 188), "0");
    EXPECT_EQ(codeOf(large, 189), "1");

    // Both leaves start at weight 1 under a root of 2. Counting 64 gives 2 + 1 = 3 and changes no
    // code, as 64 already came first.
    treeUpdate(small, 64);
    EXPECT_EQ(small.nodes[0].weight, 3u);
    EXPECT_EQ(small.nodes[small.leafOf[64]].weight, 2u);
    EXPECT_EQ(small.nodes[small.leafOf[65]].weight, 1u);
    EXPECT_EQ(codeOf(small, 64), "0");
}

TEST(CodeTree, FiveThenNineGiveTheWorkedCodes) {
    SmallTree tree;
    treeInit(tree);
    learn(tree, 5);
    const int lastBeforeSecondInsert = tree.nodeCount - 1;
    EXPECT_EQ(tree.nodes[lastBeforeSecondInsert].childOrSymbol, 5);  // 5's leaf is split next
    learn(tree, 9);
    // Two from the fresh tree and one for each learned symbol. The codes 10 and 11 share their
    // first bit because 9's insert split the leaf of 5.
    EXPECT_EQ(tree.nodes[0].weight, 4u);
    EXPECT_EQ(codeOf(tree, 65), "00");
    EXPECT_EQ(codeOf(tree, 64), "01");
    EXPECT_EQ(codeOf(tree, 5), "10");
    EXPECT_EQ(codeOf(tree, 9), "11");
    // With its second count 9 outweighs the other leaves and trades places with 65; 64 and 5 keep
    // their codes.
    treeUpdate(tree, 9);
    EXPECT_EQ(codeOf(tree, 9), "00");
    EXPECT_EQ(codeOf(tree, 64), "01");
    EXPECT_EQ(codeOf(tree, 5), "10");
    EXPECT_EQ(codeOf(tree, 65), "11");
    expectConsistent(tree);
}

TEST(CodeTree, RescaleAtRootWeight36864) {
    SmallTree tree;
    treeInit(tree);
    // With W for kRescaleWeight, W - 2 updates take the root from 2 to W and leave 64 at W - 1.
    // Halving rounds up, so for 36864 the weight 36863 becomes 18432, and the last update makes it
    // 18433.
    for (std::uint32_t i = 0; i < kRescaleWeight - 1; ++i) treeUpdate(tree, 64);
    EXPECT_EQ(tree.nodes[0].weight, kRescaleWeight / 2 + 2);
    EXPECT_EQ(tree.nodes[tree.leafOf[64]].weight, kRescaleWeight / 2 + 1);
    // Rounding up keeps a weight of 1 at 1, so a rescale does not bring a counted symbol down to
    // 0.
    EXPECT_EQ(tree.nodes[tree.leafOf[65]].weight, 1u);
    expectConsistent(tree);
}

TEST(CodeTree, RescaleTieBreakPutsNewInternalNodeFirst) {
    SmallTree tree;
    treeInit(tree);
    learn(tree, 5);
    treeUpdate(tree, 5);
    treeUpdate(tree, 5);
    learn(tree, 9);
    treeUpdate(tree, 9);
    // The leaves now weigh 3 for 5, 2 for 9, and 1 each for 64 and 65.
    EXPECT_EQ(tree.nodes[0].weight, 7u);
    EXPECT_EQ(codeOf(tree, 5), "1");
    EXPECT_EQ(codeOf(tree, 9), "01");
    EXPECT_EQ(codeOf(tree, 64), "000");
    EXPECT_EQ(codeOf(tree, 65), "001");
    // The root reaches the limit one update before the loop ends. Halving turns 3, 2 and 1 into 2,
    // 1 and 1, so the node joining 9 and 65 weighs 2, the same as the leaf of 5. The inner node
    // goes first: it gets prefix 10, and 5 gets 11.
    for (std::uint32_t i = 0; i < kRescaleWeight - 6; ++i) treeUpdate(tree, 64);
    EXPECT_EQ(tree.nodes[0].weight, kRescaleWeight / 2 + 2);
    EXPECT_EQ(tree.nodes[tree.leafOf[64]].weight, kRescaleWeight / 2 - 2);
    EXPECT_EQ(codeOf(tree, 64), "0");
    EXPECT_EQ(codeOf(tree, 5), "11");
    EXPECT_EQ(codeOf(tree, 9), "100");
    EXPECT_EQ(codeOf(tree, 65), "101");
    expectConsistent(tree);
}

TEST(CodeTree, UpdateOfAbsentSymbolCountsNothing) {
    SmallTree tree;
    treeInit(tree);
    treeUpdate(tree, 7);
    EXPECT_EQ(tree.nodes[0].weight, 2u);
    EXPECT_EQ(tree.nodeCount, 3);
}

TEST(CodeTree, LongRunOfRandomUpdatesKeepsInvariants) {
    // Many escapes and rescales: the invariants must hold throughout.
    LargeTree tree;
    treeInit(tree);
    std::uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
        // Unsigned arithmetic wraps, and the seed is fixed, so each run sees the same sequence.
        x = x * 1103515245u + 12345u;
        // The second modulus runs from 1 to 181 with the top four bits, which favours small
        // symbols. The result is at most 180, so it never hits the start symbol 188 or the escape
        // 189.
        const int v = static_cast<int>((x >> 16) % 188 % (1 + (x >> 28) * 12));
        // A leaf index of -1 means the symbol is not in the tree yet; inserting is right only
        // then.
        if (tree.leafOf[v] == -1) treeInsert(tree, v);
        treeUpdate(tree, v);
        // A full check visits every node, so it runs on only ten of the 200000 rounds.
        if (i % 20011 == 0) expectConsistent(tree);
    }
    expectConsistent(tree);
}

TEST(TreeDecode, EscapesBringRawBitsAndNibbles) {
    // SmallTree: the escape (1), then six raw bits 000101.
    MemoryBitReader in(quibtest::bitsToBytes("1 000101"), 10);
    SmallTree tree;
    treeInit(tree);
    // An escape reads the raw value and inserts its leaf, but leaves the counting to the caller.
    EXPECT_EQ(treeDecode(tree, in.reader, 6), 5);
    EXPECT_EQ(tree.nodes[tree.leafOf[5]].weight, 0u);  // the caller counts it
    EXPECT_EQ(in.reader.fault, DecodeFault::none);
}

TEST(TreeDecode, DuplicateEscapeValueMarksCorrupt) {
    // Escape bringing 64's neighbour twice: the second time 5 is already there.
    MemoryBitReader in(quibtest::bitsToBytes("1 000101  00 000101"), 10);
    SmallTree tree;
    treeInit(tree);
    EXPECT_EQ(treeDecode(tree, in.reader, 6), 5);
    treeUpdate(tree, 5);
    // The second escape in the bit string is spelled 00, so the test means something only if 65
    // has this code by now.
    ASSERT_EQ(codeOf(tree, 65), "00");
    const int nodesBefore = tree.nodeCount;
    // The return value alone looks like an ordinary start symbol; the caller has to look at the
    // reader's fault to notice the damage.
    EXPECT_EQ(treeDecode(tree, in.reader, 6), SmallTree::kStartSymbol);
    EXPECT_EQ(in.reader.fault, DecodeFault::corrupt);
    EXPECT_EQ(tree.nodeCount, nodesBefore);
}

TEST(CodingModel, FirstPairComesFromPairTree4) {
    CodingModel model;
    initCodingModel(model);
    EXPECT_EQ(model.secondMode, kV0);
    EXPECT_FALSE(model.secondPending);
    // 1 (pair escape), 1 (nibble escape), 0100 (raw 4), 01 (nibble code of 4)
    quibtest::MemoryBitReader in(quibtest::bitsToBytes("11010001 0"), 500);
    CodingMode first, second;
    // The first 4 comes raw behind the nibble escape and is counted at once, so the second 4
    // already has a code, 01. Together they form the pair symbol 0x44.
    decodeModePair(model, in.reader, 4, first, second);
    EXPECT_EQ(first, kV0);
    EXPECT_EQ(second, kV0);
    const LargeTree& tree4 = model.pairTrees[pairTreeIndex(4)];
    EXPECT_EQ(codeOf(tree4, 188), "1");
    EXPECT_EQ(codeOf(tree4, 189), "00");
    EXPECT_EQ(codeOf(tree4, 0x44), "01");
    // Counted twice, 4 has overtaken 64, which had the code 1 before and now has 01.
    EXPECT_EQ(codeOf(model.nibbleTree, 4), "1");
    EXPECT_EQ(codeOf(model.nibbleTree, 64), "01");
    EXPECT_EQ(codeOf(model.nibbleTree, 65), "00");
    // Fresh PairTrees[5]: a 0 bit is the start symbol 188 = (Repeat, 12).
    decodeModePair(model, in.reader, 5, first, second);
    // 188 is 0xBC, and its low nibble is the 12 that comes out as the second mode.
    EXPECT_EQ(first, kRepeat);
    EXPECT_EQ(second, 12);
    // Every other context's tree is untouched.
    for (int c : {1, 2, 3, 6, 7, 9, 10, 11})
        EXPECT_EQ(model.pairTrees[pairTreeIndex(c)].nodeCount, 3) << c;
}

TEST(CodingModel, SplitContextsDecodeTwoSymbols) {
    CodingModel model;
    initCodingModel(model);
    // Context 0: first tree escape with 0011 (VR1), second tree start symbol 64.
    quibtest::MemoryBitReader in(quibtest::bitsToBytes("1 0011 0"), 20);
    CodingMode first, second;
    decodeModePair(model, in.reader, 0, first, second);
    EXPECT_EQ(first, kVR1);
    EXPECT_EQ(second, 64);
    // Context 8's trees are still fresh.
    EXPECT_EQ(model.splitFirst[splitIndex(8)].nodeCount, 3);
    EXPECT_EQ(model.splitSecond[splitIndex(8)].nodeCount, 3);
    // The start symbol was counted in the second tree: 2 + 1 = 3.
    EXPECT_EQ(model.splitSecond[splitIndex(0)].nodes[0].weight, 3u);
}

// Two contexts with the same index would mix their statistics in one tree. The range is asserted
// before the index is used on the array.
TEST(CodingModel, PairTreeIndicesCoverTheUnsplitContextsOnce) {
    bool used[kPairTrees] = {};
    for (int c = 0; c < kModeContexts; ++c) {
        if (isSplitContext(c)) continue;
        const int i = pairTreeIndex(c);
        ASSERT_GE(i, 0);
        ASSERT_LT(i, kPairTrees);
        EXPECT_FALSE(used[i]) << c;
        used[i] = true;
    }
}

TEST(ImageDecoder, ARowWiderThanTheLimitIsOutOfMemoryBeforeAnyAllocation) {
    const std::int32_t live = quib::platform::memLiveBlocks();
    quibtest::AllocationFailer none(1000);
    ImageDecoder decoder;
    EXPECT_EQ(createImageDecoder(decoder, kMaxRowWidth + 1, kMaxRowWidth / 8 + 1),
              Result::outOfMemory);
    // The failer is set far beyond need and serves only as a counter: the width is refused before
    // anything is requested.
    EXPECT_EQ(quibtest::AllocationFailer::seen.load(), 0);
    EXPECT_EQ(quib::platform::memLiveBlocks(), live);
}

TEST(ImageDecoder, EachAllocationFailureReleasesEverything) {
    // The buffers and the coding model: failing either gives outOfMemory and
    // leaves nothing allocated.
    const std::int32_t live = quib::platform::memLiveBlocks();
    for (int failAt = 0; failAt < 2; ++failAt) {
        ImageDecoder decoder;
        {
            quibtest::AllocationFailer failer(failAt);
            ASSERT_EQ(createImageDecoder(decoder, 64, 8), Result::outOfMemory) << failAt;
        }
        // releaseImageDecoder is not called here: a failed create has to free what it got by
        // itself.
        EXPECT_EQ(quib::platform::memLiveBlocks(), live) << failAt;
    }
    quibtest::AllocationFailer none(1000);
    ImageDecoder decoder;
    EXPECT_EQ(createImageDecoder(decoder, 64, 8), Result::ok);
    // Two allocations in a successful create show that the loop above has failed each of them.
    EXPECT_EQ(quibtest::AllocationFailer::seen.load(), 2);
    EXPECT_EQ(decoder.reader.bufferSize, 40);
    releaseImageDecoder(decoder);
    EXPECT_EQ(quib::platform::memLiveBlocks(), live);
}

}  // namespace
