// Adaptive Huffman code tree, shared by the decoder and the encoder.
//
// A tree of symbol count S starts with two leaves, the start symbol S - 2 and
// the escape S - 1. A symbol met for the first time arrives as the escape
// followed by its value, and is then added by splitting the last node. Every
// symbol is counted by treeUpdate, which keeps the weights in non-increasing
// order of node index by swapping a node with the first node of its weight run
// before incrementing its parent; at root weight 36864 all weights are halved
// and the internal nodes rebuilt.
//
// Both directions must make exactly the same changes in the same order: any
// difference in a tie-break, the insert or the rescale changes every later code.
// So this file is the only copy of that logic.
//
// For the decoder's walk every tree also keeps a jump table, derived from the
// links and kept up to date by the operations that change them: for each
// string x of kJumpBits bits, the node that the walk reaches from the root by
// the bits of x, stopping at a leaf or at depth kJumpBits, and that depth. A
// walk takes one look-up for a code of up to kJumpBits bits. Only a swap, an
// insert and a rescale change what hangs below a node, and each refills the
// entries below the nodes it changed. The encoder never walks, so its trees
// skip that upkeep (JumpTable::skipped) and their tables are stale.
//
// Invariants kept by every operation:
// - the nodes in use, nodes[0..nodeCount), form one full binary tree; children
//   of an internal node are adjacent and after it; nodeCount = 2L - 1;
// - every bit-0 child sits at an odd index and its bit-1 sibling at the even
//   one after it (the root's children are 1 and 2, an insert splits at the odd
//   nodeCount, a rescale builds its pairs at nodeCount - 2, - 4, ..., a swap
//   moves subtrees between slots that keep their parents), so a node's branch
//   bit is its slot's parity: treeBranchBit;
// - weights never increase with the index, so the last node is a lightest leaf;
// - leafOf[s] = k exactly when nodes[k] is the leaf of s, else -1;
// - the escape leaf is never counted: its weight stays 1;
// - the nodes' weights in index order with siblings adjacent make the tree a
//   Huffman tree of its leaf weights, so a leaf of weight w lies at most about
//   log_phi(root / w) deep: with the root below kRescaleWeight no code is
//   longer than 25 bits, and the encoder gathers a path in one 64-bit word.
#pragma once

#if defined(__GNUC__)
#define QUIB_NOINLINE [[gnu::noinline]]
#else
#define QUIB_NOINLINE
#endif

#include <cstdint>
#include <cstring>

#include "entropy/bit_reader.hpp"
#include "format/bitstream.hpp"

namespace quib::core {

// Eight bytes, so that a walk or an update touches few cache lines. Weights fit
// 16 bits: the root's weight never passes kRescaleWeight and no node outweighs
// the root. Indices and symbols fit 16 bits as well (at most 379 nodes).
struct TreeNode {
    std::uint16_t weight;
    std::int16_t parent;
    std::int16_t isLeaf;
    std::int16_t childOrSymbol;  // leaf: its symbol; internal: index of the bit-0 child
};

inline TreeNode makeNode(std::uint32_t weight, int parent, int isLeaf, int childOrSymbol) {
    return TreeNode{static_cast<std::uint16_t>(weight), static_cast<std::int16_t>(parent),
                    static_cast<std::int16_t>(isLeaf), static_cast<std::int16_t>(childOrSymbol)};
}

// A jump entry: a symbol with kJumpLeaf, or a node (indices are below
// 2 * 190 - 1 = 379), and the depth of either.
inline constexpr int kJumpBits = 5;
inline constexpr unsigned kJumpTargetMask = 0x1FF;
inline constexpr unsigned kJumpLeaf = 0x200;
inline constexpr int kJumpDepthShift = 10;

// Whether the operations that change a tree keep its jump table.
enum class JumpTable : bool { skipped, kept };

template <int S>
struct CodeTree {
    static constexpr int kSymbols = S;
    static constexpr int kNodes = 2 * S - 1;
    static constexpr int kStartSymbol = S - 2;
    static constexpr int kEscape = S - 1;

    std::int32_t leafOf[S];
    std::int32_t nodeCount;
    TreeNode nodes[kNodes];
    std::uint16_t jump[1 << kJumpBits];
};

using SmallTree = CodeTree<kSmallTreeSymbols>;  // values 0..63, start symbol 64, escape 65
using LargeTree = CodeTree<kLargeTreeSymbols>;  // values 0..187, start symbol 188, escape 189

// Sets the jump entries of every string that starts with the depth bits of
// code, the path to node: below a leaf the entries give its symbol, at depth
// kJumpBits the node; otherwise each child fills its half.
template <int S>
void jumpFill(CodeTree<S>& tree, int node, unsigned code, int depth) {
    const TreeNode& n = tree.nodes[node];
    if (n.isLeaf || depth == kJumpBits) {
        const unsigned first = code << (kJumpBits - depth);
        const unsigned count = 1u << (kJumpBits - depth);
        const unsigned target = n.isLeaf ? static_cast<unsigned>(n.childOrSymbol) | kJumpLeaf
                                         : static_cast<unsigned>(node);
        const auto entry =
            static_cast<std::uint16_t>(target | static_cast<unsigned>(depth) << kJumpDepthShift);
        for (unsigned i = 0; i < count; ++i) tree.jump[first + i] = entry;
        return;
    }
    jumpFill(tree, n.childOrSymbol, code << 1, depth + 1);
    jumpFill(tree, n.childOrSymbol + 1, code << 1 | 1, depth + 1);
}

// The bit of the branch from a node's parent to the node at index k > 0.
inline constexpr unsigned treeBranchBit(int k) {
    return (static_cast<unsigned>(k) & 1) ^ 1;
}

// Refills the entries below node after what hangs there changed; nothing when
// node lies at or below the table's depth (found by climbing at most that far).
// Most nodes that change lie deeper than the table: their climb only counts
// levels, and the path's bits are gathered for the others alone.
template <int S>
void jumpRefill(CodeTree<S>& tree, int node) {
    int depth = 0;
    int k = node;
    for (; k != 0 && depth < kJumpBits; ++depth) k = tree.nodes[k].parent;
    if (k != 0) return;
    unsigned code = 0;
    k = node;
    for (int level = 0; level < depth; ++level) {
        code |= treeBranchBit(k) << level;
        k = tree.nodes[k].parent;
    }
    jumpFill(tree, node, code, depth);
}

template <int S>
void treeInit(CodeTree<S>& tree) {
    for (int s = 0; s < S - 2; ++s) tree.leafOf[s] = -1;
    tree.leafOf[S - 2] = 1;
    tree.leafOf[S - 1] = 2;
    tree.nodeCount = 3;
    tree.nodes[0] = makeNode(2, -1, 0, 1);
    tree.nodes[1] = makeNode(1, 0, 1, S - 2);
    tree.nodes[2] = makeNode(1, 0, 1, S - 1);
    jumpFill(tree, 0, 0, 0);
}

// Whether v can be added: a value the escape brings must not be in the tree yet.
template <int S>
bool treeCanInsert(const CodeTree<S>& tree, int v) {
    return v >= 0 && v < S - 2 && tree.leafOf[v] == -1;
}

// Splits the last node (always a leaf) into a copy of it and a new leaf of
// weight 0 for v. The caller has checked treeCanInsert.
template <JumpTable J = JumpTable::kept, int S>
void treeInsert(CodeTree<S>& tree, int v) {
    const int n = tree.nodeCount;
    tree.nodeCount = n + 2;
    tree.nodes[n] = tree.nodes[n - 1];
    tree.nodes[n].parent = static_cast<std::int16_t>(n - 1);
    tree.leafOf[tree.nodes[n].childOrSymbol] = n;
    tree.nodes[n - 1].isLeaf = 0;
    tree.nodes[n - 1].childOrSymbol = static_cast<std::int16_t>(n);
    tree.nodes[n + 1] = makeNode(0, n - 1, 1, v);
    tree.leafOf[v] = n + 1;
    if constexpr (J == JumpTable::kept) jumpRefill(tree, n - 1);
}

// Exchanges the subtrees hanging at slots a and b; each slot keeps its parent.
template <JumpTable J = JumpTable::kept, int S>
void treeSwap(CodeTree<S>& tree, int a, int b) {
    TreeNode& na = tree.nodes[a];
    TreeNode& nb = tree.nodes[b];
    if (na.isLeaf) {
        tree.leafOf[na.childOrSymbol] = b;
    } else {
        tree.nodes[na.childOrSymbol].parent = static_cast<std::int16_t>(b);
        tree.nodes[na.childOrSymbol + 1].parent = static_cast<std::int16_t>(b);
    }
    if (nb.isLeaf) {
        tree.leafOf[nb.childOrSymbol] = a;
    } else {
        tree.nodes[nb.childOrSymbol].parent = static_cast<std::int16_t>(a);
        tree.nodes[nb.childOrSymbol + 1].parent = static_cast<std::int16_t>(a);
    }
    const TreeNode saved = na;
    na.weight = nb.weight;
    na.isLeaf = nb.isLeaf;
    na.childOrSymbol = nb.childOrSymbol;
    nb.weight = saved.weight;
    nb.isLeaf = saved.isLeaf;
    nb.childOrSymbol = saved.childOrSymbol;
    if constexpr (J == JumpTable::kept) {
        jumpRefill(tree, a);
        jumpRefill(tree, b);
    }
}

// Halves every leaf weight (rounding up, so 1 stays 1 and 0 stays 0) and
// rebuilds the internal nodes from the end of the array, two leaves at a time;
// a new internal node goes in front of every node of the same weight.
template <JumpTable J = JumpTable::kept, int S>
void treeRescale(CodeTree<S>& tree) {
    const int n = tree.nodeCount;
    TreeNode* nodes = tree.nodes;
    int t = n - 1;
    for (int k = n - 1; k >= 0; --k) {
        if (!nodes[k].isLeaf) continue;
        nodes[t] = nodes[k];
        nodes[t].weight = static_cast<std::uint16_t>((nodes[t].weight + 1) / 2);
        --t;
    }
    int j = n - 2;
    for (int i = t; i >= 0; --i, j -= 2) {
        const std::uint32_t sum = std::uint32_t{nodes[j].weight} + nodes[j + 1].weight;
        int k = i + 1;
        while (sum < nodes[k].weight) ++k;
        std::memmove(&nodes[i], &nodes[i + 1], sizeof(TreeNode) * static_cast<unsigned>(k - 1 - i));
        nodes[k - 1] = makeNode(sum, -1, 0, j);
    }
    for (int k = n - 1; k >= 0; --k) {
        if (nodes[k].isLeaf) {
            tree.leafOf[nodes[k].childOrSymbol] = k;
        } else {
            nodes[nodes[k].childOrSymbol].parent = static_cast<std::int16_t>(k);
            nodes[nodes[k].childOrSymbol + 1].parent = static_cast<std::int16_t>(k);
        }
    }
    nodes[0].parent = -1;
    if constexpr (J == JumpTable::kept) jumpFill(tree, 0, 0, 0);
}

// The rare part of an update, kept out of its loop: c, just counted to weight
// w, changes places with the first node of its old weight; gives where it is.
template <JumpTable J, int S>
QUIB_NOINLINE int treeMoveUp(CodeTree<S>& tree, int c, std::uint32_t w) {
    int d = c - 1;
    while (d > 0 && tree.nodes[d - 1].weight < w) --d;
    treeSwap<J>(tree, c, d);
    return d;
}

// Counts one more occurrence of s. A symbol not in the tree counts nothing; a
// rescale that is due still happens. The climb stops below the root, which is
// counted last (a node swapped into slot 0 would end the climb there, as the
// plain loop over every node up to and including the root would).
// The climb's index is pointer-wide: each level loads the parent's index
// sign-extended and addresses its node from it directly, with no 32-bit index
// widened again at every level.
template <JumpTable J = JumpTable::kept, int S>
void treeUpdate(CodeTree<S>& tree, int s) {
    if (tree.nodes[0].weight == kRescaleWeight) treeRescale<J>(tree);
    TreeNode* const nodes = tree.nodes;
    std::intptr_t c = tree.leafOf[s];
    while (c > 0) {
        TreeNode* n = nodes + c;
        const std::uint32_t w = ++n->weight;
        // Weights before n are at least its old weight, so the scan only
        // passes nodes of exactly that weight.
        if (n[-1].weight < w) n = nodes + treeMoveUp<J>(tree, static_cast<int>(c), w);
        c = n->parent;
    }
    if (c == 0) ++nodes[0].weight;
}

// Walks from the root to a leaf, one bit per branch; gives the leaf's symbol.
// The jump table takes the first kJumpBits levels in one look-up when the
// window holds that many bits; the rest goes bit by bit. The window stays in
// registers during the walk; the top-up before it makes an empty window inside
// it rare (near a block's end only).
template <int S>
inline int treeWalk(const CodeTree<S>& tree, BitReader& reader) {
    if (reader.bits < 32) topUpBits(reader);
    std::uint64_t window = reader.window;
    int bits = reader.bits;
    int k = 0;
    if (bits >= kJumpBits) {
        const unsigned entry = tree.jump[window >> (64 - kJumpBits)];
        const int depth = static_cast<int>(entry >> kJumpDepthShift);
        window <<= depth;
        bits -= depth;
        if ((entry & kJumpLeaf) != 0) {
            reader.window = window;
            reader.bits = bits;
            return static_cast<int>(entry & kJumpTargetMask);
        }
        k = static_cast<int>(entry & kJumpTargetMask);
    }
    while (!tree.nodes[k].isLeaf) {
        if (bits == 0) {
            reader.window = window;
            reader.bits = 0;
            fetchBits(reader);
            window = reader.window;
            bits = reader.bits;
        }
        k = tree.nodes[k].childOrSymbol + static_cast<int>(window >> 63);
        window <<= 1;
        --bits;
    }
    reader.window = window;
    reader.bits = bits;
    return tree.nodes[k].childOrSymbol;
}

// Depth of a node: the length of its code.
template <int S>
int treeDepth(const CodeTree<S>& tree, int node) {
    int depth = 0;
    for (int k = node; k != 0; k = tree.nodes[k].parent) ++depth;
    return depth;
}

// Decodes one symbol of a SmallTree; an escape brings n raw bits. A value that
// is already in the tree marks the decode corrupt and gives the start symbol.
inline int treeDecode(SmallTree& tree, BitReader& reader, int n) {
    const int s = treeWalk(tree, reader);
    if (s != SmallTree::kEscape) return s;
    const int v = readBits(reader, n);
    if (!treeCanInsert(tree, v)) {
        markFault(reader, DecodeFault::corrupt);
        return SmallTree::kStartSymbol;
    }
    treeInsert(tree, v);
    return v;
}

// One 4-bit half of a LargeTree escape value; updates the nibble tree itself.
inline int nibbleDecode(SmallTree& nibbleTree, BitReader& reader) {
    int v = treeWalk(nibbleTree, reader);
    if (v == SmallTree::kEscape) {
        v = readBits(reader, kNibbleBits);
        if (!treeCanInsert(nibbleTree, v)) {
            markFault(reader, DecodeFault::corrupt);
            return SmallTree::kStartSymbol;
        }
        treeInsert(nibbleTree, v);
    }
    treeUpdate(nibbleTree, v);
    return v;
}

// Decodes one symbol of a LargeTree; an escape brings two halves, high first,
// through the nibble tree. A composed value above 187 or one already in the
// tree marks the decode corrupt and gives the start symbol.
inline int treeDecodeLarge(LargeTree& tree, SmallTree& nibbleTree, BitReader& reader) {
    const int s = treeWalk(tree, reader);
    if (s != LargeTree::kEscape) return s;
    const int hi = nibbleDecode(nibbleTree, reader);
    const int lo = nibbleDecode(nibbleTree, reader);
    const int v = hi * kPairSymbolBase + lo;
    if (reader.fault == DecodeFault::corrupt || !treeCanInsert(tree, v)) {
        markFault(reader, DecodeFault::corrupt);
        return LargeTree::kStartSymbol;
    }
    treeInsert(tree, v);
    return v;
}

}  // namespace quib::core
