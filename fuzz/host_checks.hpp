// What a host can check of the filter's answers, for any input: the fuzz
// targets run these over the fuzzer's bytes, and the regression test over the
// inputs the fuzzers once broke the filter with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quib::fuzz {

// The decode's dimensions come from the input's header, capped so that every
// input decodes fast.
inline constexpr std::uint32_t kMaxWidth = 2048;
inline constexpr std::int32_t kMaxHeight = 2048;

// A load input is a file followed by kTailBytes that choose the other LoadInfo
// words and the host's behaviour:
//   tail[0]  paletteSize; 255 means 300 (no palette)
//   tail[1]  bytesPerLine: 0 the host's usual max(4, width rounded up to 32
//            bits); 1..252 the fewest bytes plus tail[1] - 1; 253 zero; 254
//            one more than the largest accepted; 255 too few for the width
//   tail[2]  TargetBitmap height: 0 the image height, else tail[2] - 1
//   tail[3]  bits 0-2 the size of the host's reads behind the header (0
//            whole, else 1, 2, 3, 7, 64, 257, 4093 bytes); bit 3 a negated
//            height; bit 4 no TargetBitmap
inline constexpr std::size_t kTailBytes = 4;

struct LoadCase {
    const std::uint8_t* file;
    std::size_t fileSize;
    std::uint32_t width;
    std::int32_t height;
    std::uint32_t bytesPerLine;
    std::uint32_t paletteSize;
    std::int32_t targetHeight;
    bool noTarget;
    std::int32_t maxRead;
};

LoadCase parseLoadCase(const std::uint8_t* data, std::size_t size);

struct LoadOutcome {
    std::int32_t result = 0;
    std::uint32_t rows = 0;
    std::uint64_t digest = 0;  // of every delivered row buffer, in order
};

// One fltLoad of the case on the calling thread; appends what a host would
// object to (wrong result, rows, flags, LoadInfo words, palette, open and close
// counts) to faults.
LoadOutcome runLoadCase(const LoadCase& loadCase, std::string& faults);

// The load input as the fuzz target takes it: decoded with the case's reads
// and, when they are short, again with whole reads; both must agree. Gives the
// faults found, empty when none.
std::string checkLoadInput(const std::uint8_t* data, std::size_t size);

// fltInfo over the bytes as a file that the host opened and left at some
// position. Gives the faults found, empty when none.
std::string checkInfoInput(const std::uint8_t* data, std::size_t size);

}  // namespace quib::fuzz
