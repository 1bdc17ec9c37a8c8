// The bitstream's numbers: coding modes, the trees' alphabets and escapes, the
// contexts of the mode pairs, how a run length is split, when a tree rescales
// and how many bytes a reader takes in at a time.
#pragma once

#include <cstdint>

namespace quib::core {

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

// A vertical mode puts a1 at b1 + kV0 - mode: VR codes right of b1, VL left.
inline constexpr int kMaxVerticalOffset = 4;

// Symbols of the two tree sizes: values, then the start symbol, then the escape.
inline constexpr int kSmallTreeSymbols = 66;   // values 0..63
inline constexpr int kLargeTreeSymbols = 190;  // values 0..187

// A tree's weights are halved when its root reaches this weight.
inline constexpr std::uint32_t kRescaleWeight = 36864;

// Mode pairs. The context of a pair is the second mode of the pair before;
// the first pair of an image has context V0. In the two split contexts the
// pair is two symbols of small trees (a first-mode and a second-mode tree);
// in every other context it is one symbol of a large tree, first * 16 + second,
// whose escape brings the value as two 4-bit halves, high first, through the
// nibble tree.
inline constexpr int kModeContexts = 12;  // contexts 0..11: Stop ends a decode first
inline constexpr int kFirstPairContext = kV0;
inline constexpr int kSplitContextA = kVR4;
inline constexpr int kSplitContextB = kVL4;
inline constexpr bool isSplitContext(int context) {
    return context == kSplitContextA || context == kSplitContextB;
}
inline constexpr int kPairSymbolBase = 16;
inline constexpr int kNibbleBits = 4;

// Raw bits of the escapes of the trees whose width is fixed; the high run
// trees' width (3 or 6) is the header's.
inline constexpr int kLowRunEscapeBits = 6;
inline constexpr int kMidRunEscapeBits = 5;
inline constexpr int kRepeatEscapeBits = 6;
inline constexpr int kSplitEscapeBits = 4;

// A horizontal run is one, two or three values of its colour's low, mid and
// high trees. A low value below kLowRunWhole is the run; above, it gives the
// run's low 5 bits (value - kLowRunWhole) and a mid value follows. A mid value
// below kMidRunWhole gives bits 5 and up and ends the run; above, it gives
// bits 5 to 8 (value - kMidRunWhole) and a high value gives bits 9 and up.
// A second run of 0 stands for the rest of the row.
inline constexpr int kLowRunWhole = 32;
inline constexpr int kMidRunWhole = 16;
inline constexpr std::uint32_t kMidRunUnit = 32;
inline constexpr std::uint32_t kHighRunUnit = 512;

inline constexpr std::uint32_t composeRun(int low, int mid) {
    return static_cast<std::uint32_t>(low - kLowRunWhole) +
           kMidRunUnit * static_cast<std::uint32_t>(mid);
}
inline constexpr std::uint32_t composeRun(int low, int mid, int high) {
    return static_cast<std::uint32_t>(low - kLowRunWhole) +
           kMidRunUnit * static_cast<std::uint32_t>(mid - kMidRunWhole) +
           kHighRunUnit * static_cast<std::uint32_t>(high);
}

// The longest count of V0 steps that one Repeat gives: counts 1 to 63 come by
// escape, 64 is the repeat tree's start symbol.
inline constexpr std::uint32_t kMaxRepeatCount = 64;

// The reader takes the bitstream in blocks of this many rows' bytes.
inline constexpr std::uint32_t kRowsPerReadBlock = 5;

}  // namespace quib::core
