// The encoder: bi-level rows in, a complete file out, streaming.
//
// It mirrors the decoder step for step. It holds a DecoderState of its own,
// whose trees and mode-sequencing fields it changes exactly as the decoder will
// when it reads the bits, and it chooses each step's mode against the same
// b1/b2 the decoder computes. Rows go in one at a time and memory stays a few
// rows wide, whatever the height.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoder/bit_writer.hpp"
#include "entropy/decoder_state.hpp"

namespace quib {

enum class EncodeStatus : std::int32_t {
    ok = 0,
    badParameters = -1,
    outOfMemory = -2,
    runTooLong = -3,
    sinkFailed = -4,
    wrongRowCount = -5,
};

const char* encodeStatusMessage(EncodeStatus status);

struct EncoderOptions {
    bool whiteFirst = false;         // palette entry 0 white, entry 1 black
    std::uint32_t order = 2;         // 2 or 0, stored for the host
    std::uint16_t pairFlagWord = 2;  // 0, 1, or 2 and above: one flag bit per row pair
    bool interpolate = true;         // code a pair's first row as interpolated when that is exact
    int highEscapeBits = 0;          // 3 or 6; 0 chooses from the width
    std::uint32_t minRepeat = 20;    // shortest run of V0 steps coded as one Repeat
};

// A row and its changing elements.
struct EncoderRow {
    std::vector<std::uint8_t> bits;
    std::vector<std::uint32_t> changes;
};

// Takes the file's bytes in order; false when it cannot.
using ByteSink = bool (*)(void* context, const std::uint8_t* data, std::size_t size);

struct Encoder {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t rowBytes = 0;  // packed bytes of one row
    EncoderOptions options;
    int highEscapeBits = 3;
    bool vlCarry = false;
    bool pairFlags = false;

    DecoderState model{};  // the decoder's trees and mode fields, kept in step
    bool modelBuilt = false;

    BitWriter out;
    BitQueue held;          // bits that follow a mode pair whose second mode is not chosen yet
    bool pairOpen = false;  // the last pair has its first mode only
    int pairContext = 0;
    CodingMode pairFirst = kV0;

    EncoderRow reference;  // the last coded row, the decoder's reference for the next
    EncoderRow firstOfPair;
    EncoderRow current;
    std::vector<std::uint8_t> scratch;
    std::uint32_t rowsIn = 0;
    std::uint32_t errorRow = 0;  // the row a run-too-long error was met in

    ByteSink sink = nullptr;
    void* sinkContext = nullptr;
    EncodeStatus status = EncodeStatus::ok;

    // Figures for tuning.
    std::uint64_t interpolatedPairs = 0;
};

// Width and height 1 to 65535. Writes the header at once.
EncodeStatus encoderBegin(Encoder& encoder, std::uint32_t width, std::uint32_t height,
                          const EncoderOptions& options, ByteSink sink, void* sinkContext);
// One row of (width + 7) / 8 bytes, most significant bit first; a set bit is a
// pixel of value 1. Bits past the width are ignored.
EncodeStatus encoderPutRow(Encoder& encoder, const std::uint8_t* row);
// After the last row: the final bits. Gives wrongRowCount if rows are missing.
EncodeStatus encoderFinish(Encoder& encoder);
void encoderRelease(Encoder& encoder);

// The escape width of the high run trees that can code every run of a row this wide.
int highEscapeBitsForWidth(std::uint32_t width);

}  // namespace quib
