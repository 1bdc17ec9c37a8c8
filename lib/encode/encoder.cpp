#include "encode/encoder.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "core/cpu_clones.hpp"
#include "core/memory.hpp"
#include "decode/changing_elements.hpp"
#include "decode/interpolation.hpp"
#include "decode/line_decoder.hpp"
#include "encode/tree_encoder.hpp"
#include "format/file_header.hpp"
#include "format/packed_rows.hpp"

namespace quib::core {

namespace {

// The writer's bytes go out after a row once this many are written; a row that
// fills the buffer on its own sends them out as it goes.
constexpr std::size_t kDrainBytes = 1 << 16;
constexpr std::size_t kWriterBytes = kDrainBytes + 1024 + kMinBitWriterBytes;
// Row buffers carry slack past the packed bytes: the row code may paint a few
// pixels past the width, as the decoder does.
constexpr std::uint32_t kRowSlack = 8;

// Bits go straight out, or are held while a mode pair waits for its second mode:
// the decoder reads the pair before the first mode's values.
struct Emitter {
    Encoder& e;
    void put(std::uint32_t value, int n) {
        if (e.pairOpen) {
            queueBits(e.held, value, n);
        } else {
            writeBits(e.out, value, n);
        }
    }
};

// Bits that bypass the hold: the pair symbol itself.
struct DirectEmitter {
    Encoder& e;
    void put(std::uint32_t value, int n) { writeBits(e.out, value, n); }
};

bool drain(Encoder& e, bool all) {
    const std::span<const std::uint8_t> bytes = writtenBytes(e.out);
    if (!bytes.empty() && (all || bytes.size() >= kDrainBytes)) spillBitWriter(e.out);
    if (e.out.sinkFailed) {
        e.status = Result::writeFailed;
        return false;
    }
    return true;
}

// One way of writing a run as low, mid and high parts (parts of them used).
struct RunCode {
    int parts;
    int m, t, v;
};

bool highValueCodable(int v, int highEscapeBits) {
    return v < (1 << highEscapeBits) || v == SmallTree::kStartSymbol;
}

int runCodeCost(const SmallTree* trees, const RunCode& c, int highEscapeBits) {
    int cost = treeCost(trees[0], c.m, kLowRunEscapeBits);
    if (c.parts > 1) cost += treeCost(trees[1], c.t, kMidRunEscapeBits);
    if (c.parts > 2) cost += treeCost(trees[2], c.v, highEscapeBits);
    return cost;
}

// The longest run that every form of a high part can code: 7 with 3 raw bits,
// 63 with 6 (the start symbol 64 reaches a little further but not below it).
std::uint32_t longestRun(int highEscapeBits) {
    return kHighRunUnit * (std::uint32_t{1} << highEscapeBits) - 1;
}

// The code of run r: low part alone below 32, low and mid below 512, all three
// parts above. (The format also allows longer forms of short runs; measured on
// the corpus, they never come out cheaper.) False when no code can express r.
bool runCode(std::uint32_t r, int highEscapeBits, RunCode& code) {
    const int low = kLowRunWhole + static_cast<int>(r % kMidRunUnit);
    if (r < static_cast<std::uint32_t>(kLowRunWhole)) {
        code = RunCode{1, static_cast<int>(r), 0, 0};
    } else if (r < kHighRunUnit) {
        code = RunCode{2, low, static_cast<int>(r / kMidRunUnit), 0};
    } else {
        const std::uint32_t v = r / kHighRunUnit;
        if (v > static_cast<std::uint32_t>(SmallTree::kStartSymbol) ||
            !highValueCodable(static_cast<int>(v), highEscapeBits)) {
            return false;
        }
        code = RunCode{3, low, kMidRunWhole + static_cast<int>((r % kHighRunUnit) / kMidRunUnit),
                       static_cast<int>(v)};
    }
    return true;
}

template <typename Out>
void encodeRunCode(SmallTree* trees, const RunCode& c, int highEscapeBits, Out& out) {
    // Callers encode only codes that runCode filled: a run that is not exact is either at
    // most the longest codable one or, at the row's end, replaced by the rest code.
    // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage)
    treeEncode(trees[0], c.m, kLowRunEscapeBits, out);
    treeUpdate<JumpTable::skipped>(trees[0], c.m);
    if (c.parts < 2) return;
    treeEncode(trees[1], c.t, kMidRunEscapeBits, out);
    treeUpdate<JumpTable::skipped>(trees[1], c.t);
    if (c.parts < 3) return;
    treeEncode(trees[2], c.v, highEscapeBits, out);
    treeUpdate<JumpTable::skipped>(trees[2], c.v);
}

// Cost of closing the open pair with second mode s.
int pairCost(const Encoder& e, CodingMode first, int second) {
    const CodingModel& m = *e.model;
    if (isSplitContext(e.pairContext)) {
        return treeCost(m.splitFirst[splitIndex(e.pairContext)], first, kSplitEscapeBits) +
               treeCost(m.splitSecond[splitIndex(e.pairContext)], second, kSplitEscapeBits);
    }
    return treeCostLarge(m.pairTrees[pairTreeIndex(e.pairContext)], m.nibbleTree,
                         kPairSymbolBase * first + second);
}

// The pair's symbol goes out now that its second mode is known, then the bits
// that were held behind it.
QUIB_CPU_CLONES void closePair(Encoder& e, CodingMode second) {
    e.pairOpen = false;
    DirectEmitter out{e};
    CodingModel& m = *e.model;
    if (isSplitContext(e.pairContext)) {
        SmallTree& firstTree = m.splitFirst[splitIndex(e.pairContext)];
        treeEncode(firstTree, e.pairFirst, kSplitEscapeBits, out);
        treeUpdate<JumpTable::skipped>(firstTree, e.pairFirst);
        SmallTree& secondTree = m.splitSecond[splitIndex(e.pairContext)];
        treeEncode(secondTree, second, kSplitEscapeBits, out);
        treeUpdate<JumpTable::skipped>(secondTree, second);
    } else {
        LargeTree& tree = m.pairTrees[pairTreeIndex(e.pairContext)];
        const int symbol = kPairSymbolBase * e.pairFirst + second;
        treeEncodeLarge(tree, m.nibbleTree, symbol, out);
        treeUpdate<JumpTable::skipped>(tree, symbol);
    }
    moveBitQueue(e.out, e.held);
    m.secondMode = second;
}

// The step's mode takes the decoder's place in the sequence: a new pair, or
// the second half of the open one.
void sequenceMode(Encoder& e, CodingMode mode) {
    CodingModel& m = *e.model;
    if (m.secondPending) {
        m.secondPending = false;
        closePair(e, mode);
    } else {
        m.secondPending = true;
        e.pairOpen = true;
        e.pairContext = m.secondMode;
        e.pairFirst = mode;
    }
    m.currentMode = mode;
}

// Where a0, a1 and b1 stand in the two rows' lists of changes as the row is
// coded. a1 is coding[a1Index], the first change of the coding row past a0;
// b1 is reference[b1Index], the first change of the reference row past a0
// whose pixel is the opposite of the colour (change k starts a run of pixel
// value k % 2, so b1Index has the parity 1 - colour, and b2 follows it). At
// the row start a change at 0 counts as past a0 = 0.
//
// Each mode moves both indices from where they stood, as a G4 coder does,
// rather than searching from a0: every new a0 is a change of one of the lists.
// b1's new index keeps or flips its parity with the colour, and the changes of
// that parity before the starting point given lie at or before the new a0.
struct RowIndices {
    std::uint32_t a1Index = 0;
    std::uint32_t b1Index = 0;
};

// changeAfter by index: the first index from `from` on, in steps of two, whose
// change lies past a0 (below the width). Indices, not the shared pointer walk:
// the index is what the step keeps, and the walk's pointer cost it 2 % more
// instructions.
inline std::uint32_t indexAfter(const std::uint32_t* changes, std::uint32_t from,
                                std::uint32_t a0) {
    while (changes[from] <= a0) from += 2;
    return from;
}

// V0 steps that follow one another from this point, within the row: each one
// moves a1 and b1 to the next change of their lists.
std::uint32_t countV0Steps(const std::uint32_t* reference, const std::uint32_t* coding,
                           RowIndices at, std::uint32_t a0, std::uint32_t width) {
    std::uint32_t n = 0;
    while (n < kMaxRepeatCount && a0 < width) {
        const std::uint32_t a1 = coding[at.a1Index];
        if (a1 != reference[at.b1Index]) break;
        ++n;
        a0 = a1;
        ++at.a1Index;
        ++at.b1Index;
    }
    return n;
}

QUIB_CPU_CLONES bool encodeRow(Encoder& e, const EncoderRow& referenceRow, const EncoderRow& row) {
    const std::uint32_t width = e.width;
    CodingModel& m = *e.model;
    Emitter out{e};
    const std::uint32_t* reference = referenceRow.changes;
    const std::uint32_t* coding = row.changes;
    RowIndices at;
    std::uint32_t a0 = 0;
    int colour = 1;
    std::uint32_t v0Ahead = 0;  // V0 steps known to follow, this one included
    do {
        const std::uint32_t b1 = reference[at.b1Index];
        if (m.repeatCount != 0) {
            // A running Repeat: the decoder makes a V0 step; the count was
            // chosen so that one is due here, at a1 = b1.
            --m.repeatCount;
            a0 = b1;
            colour = 1 - colour;
            ++at.a1Index;
            ++at.b1Index;
            continue;
        }
        const std::uint32_t a1 = coding[at.a1Index];
        const std::uint32_t b2 = reference[at.b1Index + 1];
        const std::int64_t d = static_cast<std::int64_t>(a1) - static_cast<std::int64_t>(b1);
        if (d != 0) v0Ahead = 0;
        if (b1 < width && b2 < a1) {
            sequenceMode(e, kPass);
            a0 = b2;
            at.b1Index += 2;
        } else if (d == 0) {
            // The V0 steps ahead are counted once per run of them: after a
            // count too short for a Repeat, the steps that follow have
            // shorter counts still.
            if (v0Ahead == 0 && e.options.minRepeat > 0) {
                v0Ahead = countV0Steps(reference, coding, at, a0, width);
            }
            const std::uint32_t steps = v0Ahead;
            v0Ahead = steps > 0 ? steps - 1 : 0;
            if (e.options.minRepeat > 0 && steps >= e.options.minRepeat) {
                v0Ahead = 0;
                sequenceMode(e, kRepeat);
                treeEncode(m.repeatTree, static_cast<int>(steps), kRepeatEscapeBits, out);
                treeUpdate<JumpTable::skipped>(m.repeatTree, static_cast<int>(steps));
                m.currentMode = kV0;
                m.repeatCount = steps - 1;
            } else {
                sequenceMode(e, kV0);
            }
            a0 = a1;
            colour = 1 - colour;
            ++at.a1Index;
            ++at.b1Index;
        } else if (d > 0 && d <= kMaxVerticalOffset) {
            sequenceMode(e, static_cast<CodingMode>(kV0 - d));
            a0 = a1;
            colour = 1 - colour;
            ++at.a1Index;
            if (a0 < width) at.b1Index = indexAfter(reference, at.b1Index + 1, a0);
        } else if (d < 0 && d >= -kMaxVerticalOffset && !(b1 == width && e.vlCarry)) {
            // Never a code the decoder would carry into the next row.
            sequenceMode(e, static_cast<CodingMode>(kV0 - d));
            a0 = a1;
            colour = 1 - colour;
            ++at.a1Index;
            // a1 < b1 < width; the change before b1 may lie past a1.
            at.b1Index = indexAfter(reference, at.b1Index == 0 ? 1 : at.b1Index - 1, a0);
        } else {
            const std::uint32_t a2 = a1 < width ? coding[at.a1Index + 1] : width;
            SmallTree* firstTrees = colour != 0 ? m.oneRunTrees : m.zeroRunTrees;
            SmallTree* secondTrees = colour != 0 ? m.zeroRunTrees : m.oneRunTrees;
            RunCode firstRun, secondRun, rest;
            if (!runCode(a1 - a0, e.highEscapeBits, firstRun)) {
                e.status = Result::runTooLong;
                return false;
            }
            std::uint32_t second = a2 - a1;
            // A second run too long for one code is split: Horizontal with
            // a first run of 0 paints nothing and keeps the colour, so its
            // second run goes on with the one before.
            const std::uint32_t longest = longestRun(e.highEscapeBits);
            while (second > longest && a2 != width) {
                runCode(longest, e.highEscapeBits, secondRun);
                sequenceMode(e, kHorizontal);
                encodeRunCode(firstTrees, firstRun, e.highEscapeBits, out);
                encodeRunCode(secondTrees, secondRun, e.highEscapeBits, out);
                runCode(0, e.highEscapeBits, firstRun);
                second -= longest;
            }
            const bool exact = runCode(second, e.highEscapeBits, secondRun);
            // A second run of 0 stands for the rest of the row: take it when
            // it is the cheaper code.
            bool useRest = false;
            if (a2 == width) {
                runCode(0, e.highEscapeBits, rest);
                useRest = !exact || runCodeCost(secondTrees, rest, e.highEscapeBits) <=
                                        runCodeCost(secondTrees, secondRun, e.highEscapeBits);
            }
            sequenceMode(e, kHorizontal);
            encodeRunCode(firstTrees, firstRun, e.highEscapeBits, out);
            encodeRunCode(secondTrees, useRest ? rest : secondRun, e.highEscapeBits, out);
            a0 = a2;
            at.a1Index += 2;
            if (a0 < width) at.b1Index = indexAfter(reference, at.b1Index, a0);
        }
    } while (a0 < width);
    return true;
}

bool rowsEqual(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width) {
    const std::uint32_t whole = width / 8;
    if (std::memcmp(a, b, whole) != 0) return false;
    return width % 8 == 0 || ((a[whole] ^ b[whole]) & tailMask(width)) == 0;
}

}  // namespace

int highEscapeBitsForWidth(std::uint32_t width) {
    // With 3 raw bits the high part reaches 7, so runs up to 4095 pixels.
    return width <= longestRun(3) ? 3 : 6;
}

Result encoderBegin(Encoder& e, std::uint32_t width, std::uint32_t height,
                    const EncoderParameters& options, ByteSink sink, void* sinkContext) {
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension ||
        sink == nullptr || (options.order != 0 && options.order != 2) ||
        (options.highEscapeBits != 0 && options.highEscapeBits != 3 &&
         options.highEscapeBits != 6)) {
        return e.status = Result::badArgument;
    }
    e.width = width;
    e.height = height;
    e.rowBytes = static_cast<std::uint32_t>(rowBytes(width));
    e.options = options;
    e.highEscapeBits =
        options.highEscapeBits != 0 ? options.highEscapeBits : highEscapeBitsForWidth(width);
    const FileHeader header =
        makeFileHeader(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                       options.whiteFirst, options.order, e.highEscapeBits, options.pairFlagWord);
    const CodingParameters coding = codingParameters(header);
    e.vlCarry = coding.vlCarry;
    e.pairFlags = coding.pairFlags;
    // One block: four row buffers (the reference, a pair's first row, the
    // current row, the interpolation's scratch), three lists from the entry
    // after their guards, the writer's buffer. At most 65535 pixels a row.
    const std::size_t row = (std::size_t{e.rowBytes} + kRowSlack + 7) / 8 * 8;
    const std::size_t list = sizeof(std::uint32_t) * changeListEntries(width);
    e.block = static_cast<std::uint8_t*>(memory::allocate(4 * row + 3 * list + kWriterBytes));
    if (e.block == nullptr) return e.status = Result::outOfMemory;
    e.model = static_cast<CodingModel*>(memory::allocate(sizeof(CodingModel)));
    if (e.model == nullptr) {
        encoderRelease(e);
        return e.status = Result::outOfMemory;
    }
    codingModelInit(*e.model);
    EncoderRow* const rows[] = {&e.reference, &e.firstOfPair, &e.current};
    for (int i = 0; i < 3; ++i) {
        rows[i]->bits = e.block + i * row;
        rows[i]->changes = reinterpret_cast<std::uint32_t*>(e.block + 4 * row + i * list) + 1;
    }
    e.scratch = e.block + 3 * row;
    std::memset(e.reference.bits, 0xFF, row);  // the decoder starts from an all-1 row
    listChanges(e.reference.bits, width, e.reference.changes);
    bitWriterInit(e.out, e.block + 4 * row + 3 * list, kWriterBytes, sink, sinkContext);

    std::uint8_t bytes[kHeaderBytes];
    serializeFileHeader(header, bytes);
    if (!sink(sinkContext, bytes, kHeaderBytes)) return e.status = Result::writeFailed;
    return Result::ok;
}

Result encoderPutRow(Encoder& e, const std::uint8_t* row) {
    if (e.status != Result::ok) return e.status;
    if (e.rowsIn >= e.height) return e.status = Result::badArgument;
    const std::uint32_t index = e.rowsIn++;
    const bool finalSingle = (e.height % 2) != 0 && index == e.height - 1;
    if (index % 2 == 0 && !finalSingle) {
        std::memcpy(e.firstOfPair.bits, row, e.rowBytes);
        listChanges(e.firstOfPair.bits, e.width, e.firstOfPair.changes);
        return Result::ok;
    }
    std::memcpy(e.current.bits, row, e.rowBytes);
    listChanges(e.current.bits, e.width, e.current.changes);
    e.errorRow = index;
    bool ok = true;
    if (finalSingle) {
        ok = encodeRow(e, e.reference, e.current);
    } else {
        bool interpolated = false;
        if (e.pairFlags) {
            if (e.options.interpolate) {
                buildInterpolatedRow(e.reference.bits, e.current.bits, e.width, e.rowBytes,
                                     e.scratch);
                interpolated = rowsEqual(e.scratch, e.firstOfPair.bits, e.width);
            }
            Emitter{e}.put(interpolated ? 1 : 0, 1);
        }
        if (interpolated) {
            ok = encodeRow(e, e.reference, e.current);
        } else {
            e.errorRow = index - 1;
            ok = encodeRow(e, e.reference, e.firstOfPair);
            if (ok) {
                e.errorRow = index;
                ok = encodeRow(e, e.firstOfPair, e.current);
            }
        }
    }
    if (!ok) return e.status;
    std::swap(e.reference, e.current);
    return drain(e, false) ? Result::ok : e.status;
}

Result encoderFinish(Encoder& e) {
    if (e.status != Result::ok) return e.status;
    if (e.rowsIn != e.height) return e.status = Result::badArgument;
    if (e.pairOpen) {
        // The decode ends by its row count before it executes this second mode,
        // so any mode will do: take the cheapest.
        int best = kV0;
        int bestCost = pairCost(e, e.pairFirst, best);
        for (int s = kVR4; s <= kRepeat; ++s) {
            const int cost = pairCost(e, e.pairFirst, s);
            if (cost < bestCost) {
                best = s;
                bestCost = cost;
            }
        }
        closePair(e, static_cast<CodingMode>(best));
    }
    bitWriterFinish(e.out);
    return drain(e, true) ? Result::ok : e.status;
}

void encoderRelease(Encoder& e) {
    memory::free(e.model);
    memory::free(e.block);
    e.model = nullptr;
    e.block = nullptr;
}

}  // namespace quib::core
