/*
 * Puts a whole coding model into the fixed state in which an image starts, so an encoder and a
 * decoder begin alike.
 */
#include "entropy/coding_model.hpp"

namespace quib::core {

void codingModelInit(CodingModel& model) {
    for (SmallTree& tree : model.zeroRunTrees) treeInit(tree);
    for (SmallTree& tree : model.oneRunTrees) treeInit(tree);
    treeInit(model.repeatTree);
    treeInit(model.nibbleTree);
    for (SmallTree& tree : model.splitFirst) treeInit(tree);
    for (SmallTree& tree : model.splitSecond) treeInit(tree);
    for (LargeTree& tree : model.pairTrees) treeInit(tree);
    // Points into this model's own pairTrees, so a bytewise copy would still use the source's
    // trees. Context 9 gets pairTrees[7], as 8 is split.
    for (int c = 0; c < kModeContexts; ++c)
        model.pairTreeOf[c] = isSplitContext(c) ? nullptr : &model.pairTrees[pairTreeIndex(c)];
    model.secondPending = false;
    model.currentMode = kVR4;
    model.secondMode = static_cast<CodingMode>(kFirstPairContext);
    model.repeatCount = 0;
}

}  // namespace quib::core
