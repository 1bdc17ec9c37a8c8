// Symbols into bits through the shared code trees: the path of the symbol's
// leaf, or the escape's path followed by the value, and then exactly the
// changes the decoder makes (insert, then the caller's treeUpdate). The
// encoder's trees skip the jump table: they are never walked.
#pragma once

#include <cstdint>

#include "entropy/code_tree.hpp"

namespace quib::core {

// Out has put(std::uint32_t value, int bitCount). The path is gathered in one
// climb from the node, last branch first; codes are far shorter than 64 bits
// (entropy/code_tree.hpp). A node's branch bit is its slot's parity: every
// 0-child sits at an odd slot (the root's children are 1 and 2, an insert
// splits at the odd nodeCount, a rescale pairs from the odd n - 2 down, and a
// swap moves subtrees, never slots), so the climb loads only the parents; the
// odd slots are gathered as 1 and the whole path flipped at the end.
template <typename Out, int S>
void emitPath(const CodeTree<S>& tree, int node, Out& out) {
    std::uint64_t odd = 0;
    int length = 0;
    for (int k = node; k != 0; ++length) {
        odd |= static_cast<std::uint64_t>(k & 1) << length;
        k = tree.nodes[k].parent;
    }
    const std::uint64_t code = ~odd & ((std::uint64_t{1} << length) - 1);
    if (length > 32) {
        out.put(static_cast<std::uint32_t>(code >> 32), length - 32);
        length = 32;
    }
    out.put(static_cast<std::uint32_t>(code), length);
}

// A value met for the first time: the escape's path, n raw bits, and the insert.
// Out of line, as escapes are rare, so that the symbol's path inlines.
template <typename Out>
[[gnu::noinline]] void treeEncodeNew(SmallTree& tree, int v, int n, Out& out) {
    emitPath(tree, tree.leafOf[SmallTree::kEscape], out);
    out.put(static_cast<std::uint32_t>(v), n);
    treeInsert<JumpTable::skipped>(tree, v);
}

// A SmallTree symbol; a value not yet in the tree goes as the escape and n raw
// bits and is inserted. The caller updates the tree afterwards, as the decoder does.
template <typename Out>
void treeEncode(SmallTree& tree, int v, int n, Out& out) {
    if (tree.leafOf[v] != -1) [[likely]] {
        emitPath(tree, tree.leafOf[v], out);
        return;
    }
    treeEncodeNew(tree, v, n, out);
}

// One half of a LargeTree escape value; updates the nibble tree itself.
template <typename Out>
void nibbleEncode(SmallTree& nibbleTree, int half, Out& out) {
    treeEncode(nibbleTree, half, kNibbleBits, out);
    treeUpdate<JumpTable::skipped>(nibbleTree, half);
}

// A LargeTree symbol; a new value goes as the escape and its two halves, high
// first, through the nibble tree. The caller updates the LargeTree afterwards.
template <typename Out>
[[gnu::noinline]] void treeEncodeLargeNew(LargeTree& tree, SmallTree& nibbleTree, int v, Out& out) {
    emitPath(tree, tree.leafOf[LargeTree::kEscape], out);
    nibbleEncode(nibbleTree, v / kPairSymbolBase, out);
    nibbleEncode(nibbleTree, v % kPairSymbolBase, out);
    treeInsert<JumpTable::skipped>(tree, v);
}

template <typename Out>
void treeEncodeLarge(LargeTree& tree, SmallTree& nibbleTree, int v, Out& out) {
    if (tree.leafOf[v] != -1) [[likely]] {
        emitPath(tree, tree.leafOf[v], out);
        return;
    }
    treeEncodeLargeNew(tree, nibbleTree, v, out);
}

// What a symbol would cost now, in bits, without changing the tree.
inline int treeCost(const SmallTree& tree, int v, int n) {
    if (tree.leafOf[v] != -1) return treeDepth(tree, tree.leafOf[v]);
    return treeDepth(tree, tree.leafOf[SmallTree::kEscape]) + n;
}

inline int treeCostLarge(const LargeTree& tree, const SmallTree& nibbleTree, int v) {
    if (tree.leafOf[v] != -1) return treeDepth(tree, tree.leafOf[v]);
    // The halves are costed on the nibble tree as it stands (the second half
    // would see the first's update; close enough for a choice).
    return treeDepth(tree, tree.leafOf[LargeTree::kEscape]) +
           treeCost(nibbleTree, v / kPairSymbolBase, kNibbleBits) +
           treeCost(nibbleTree, v % kPairSymbolBase, kNibbleBits);
}

}  // namespace quib::core
