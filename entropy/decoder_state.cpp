/*
 * Allocates and frees the working memory of one decode. The build step clears the record first, so
 * a pointer stays null until its own allocation succeeds, and the release step can undo a build
 * that stopped halfway. The reader's buffer and the span toggles share one block, while each tree
 * has its own.
 */
#include "entropy/decoder_state.hpp"

#include <cstring>

#include "platform/memory.hpp"

namespace quib {

namespace {

template <typename Tree>
bool allocTree(Tree*& tree) {
    tree = static_cast<Tree*>(platform::memAlloc(sizeof(Tree)));
    if (tree == nullptr) return false;
    treeInit(*tree);
    return true;
}

}  // namespace

std::int32_t buildDecoderState(DecoderState& state, std::uint32_t bytesPerLine) {
    std::memset(&state, 0, sizeof(state));
    state.reader.bufferSize = static_cast<std::int32_t>(5 * bytesPerLine);
    // Rounds up to a multiple of 8 to align the toggle words. With bytesPerLine 10 the buffer
    // takes 50 bytes, the toggles start at offset 56, and their 2 words end the block at 72.
    const std::size_t toggleOffset =
        (static_cast<std::size_t>(state.reader.bufferSize) + 7) / 8 * 8;
    state.reader.buffer = static_cast<std::uint8_t*>(
        platform::memAlloc(toggleOffset + sizeof(std::uint64_t) * spanToggleWords(bytesPerLine)));
    if (state.reader.buffer == nullptr) return 0;
    state.spanToggles = reinterpret_cast<std::uint64_t*>(state.reader.buffer + toggleOffset);

    bool ok = true;
    // After one failure ok stays false and the remaining allocations are skipped.
    for (LargeTree*& tree : state.pairTrees) ok = ok && allocTree(tree);
    for (SmallTree*& tree : state.splitTrees) ok = ok && allocTree(tree);
    ok = ok && allocTree(state.nibbleTree);
    for (SmallTree*& tree : state.zeroRunTrees) ok = ok && allocTree(tree);
    for (SmallTree*& tree : state.oneRunTrees) ok = ok && allocTree(tree);
    ok = ok && allocTree(state.repeatTree);
    if (!ok) {
        releaseDecoderState(state);
        return 0;
    }
    // The first pair is decoded in context 4; the 0 left by the clearing would select the split
    // trees.
    state.secondMode = kV0;
    return 1;
}

void releaseDecoderState(DecoderState& state) {
    platform::memFree(state.reader.buffer);
    state.reader.buffer = nullptr;
    // Points into the block just freed, so it gets no free of its own.
    state.spanToggles = nullptr;
    for (LargeTree*& tree : state.pairTrees) {
        platform::memFree(tree);
        tree = nullptr;
    }
    for (SmallTree*& tree : state.splitTrees) {
        platform::memFree(tree);
        tree = nullptr;
    }
    platform::memFree(state.nibbleTree);
    state.nibbleTree = nullptr;
    for (SmallTree*& tree : state.zeroRunTrees) {
        platform::memFree(tree);
        tree = nullptr;
    }
    for (SmallTree*& tree : state.oneRunTrees) {
        platform::memFree(tree);
        tree = nullptr;
    }
    platform::memFree(state.repeatTree);
    state.repeatTree = nullptr;
}

}  // namespace quib
