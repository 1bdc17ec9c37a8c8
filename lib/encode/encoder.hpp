// The encoder: bi-level rows in, a complete file out, streaming.
//
// It mirrors the decoder step for step. It holds a CodingModel of its own,
// whose trees and mode-sequencing fields it changes exactly as the decoder will
// when it reads the bits, and it chooses each step's mode against the same
// b1/b2 the decoder computes. Rows go in one at a time and memory stays a few
// rows wide, whatever the height: two allocations of the core's allocator
// when the image begins, none later.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/bit_writer.hpp"
#include "entropy/coding_model.hpp"
#include "format/result.hpp"

namespace quib::core {

// What the file stores and how the encoder codes it. Every field is the
// caller's choice; the library's defaults are set where its API is.
struct EncoderParameters {
    bool whiteFirst;             // palette entry 0 white, entry 1 black
    std::uint32_t order;         // 2 or 0, stored for the host
    std::uint16_t pairFlagWord;  // 0, 1, or 2 and above: one flag bit per row pair
    bool interpolate;            // code a pair's first row as interpolated when that is exact
    int highEscapeBits;          // 3 or 6; 0 chooses from the width
    std::uint32_t minRepeat;     // shortest run of V0 steps coded as one Repeat; 0 never
};

// The shortest run of V0 steps worth a Repeat, measured on the corpus.
inline constexpr std::uint32_t kDefaultMinRepeat = 20;

// A row and its changing elements (decode/changing_elements.hpp, from the
// entry after the guard), in the encoder's block.
struct EncoderRow {
    std::uint8_t* bits = nullptr;
    std::uint32_t* changes = nullptr;
};

struct Encoder {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rowBytes = 0;  // packed bytes of one row
    EncoderParameters options;
    int highEscapeBits = 3;
    bool vlCarry = false;
    bool pairFlags = false;

    CodingModel* model = nullptr;  // the decoder's trees and mode fields, kept in step

    std::uint8_t* block = nullptr;  // the rows, their lists and the writer's buffer
    BitWriter out;
    BitQueue held;          // bits that follow a mode pair whose second mode is not chosen yet
    bool pairOpen = false;  // the last pair has its first mode only
    int pairContext = 0;
    CodingMode pairFirst = kV0;

    EncoderRow reference;  // the last coded row, the decoder's reference for the next
    EncoderRow firstOfPair;
    EncoderRow current;
    std::uint8_t* scratch = nullptr;
    std::uint32_t rowsIn = 0;
    std::uint32_t errorRow = 0;  // the row a run-too-long error was met in

    Result status = Result::ok;
};

// Width and height 1 to 65535. Writes the header at once. Results: ok,
// badArgument, outOfMemory, writeFailed (the sink said no).
Result encoderBegin(Encoder& encoder, std::uint32_t width, std::uint32_t height,
                    const EncoderParameters& options, ByteSink sink, void* sinkContext);
// One row of (width + 7) / 8 bytes, most significant bit first; a set bit is a
// pixel of value 1. Bits past the width are ignored. Also runTooLong (in row
// errorRow), and badArgument for a row past the height. After an error, every
// call gives it again.
Result encoderPutRow(Encoder& encoder, const std::uint8_t* row);
// After the last row: the final bits. badArgument if rows are missing.
Result encoderFinish(Encoder& encoder);
void encoderRelease(Encoder& encoder);

// The escape width of the high run trees that can code every run of a row this wide.
int highEscapeBitsForWidth(std::uint32_t width);

}  // namespace quib::core
