// The decode driver: the rows of an image from the bitstream behind its
// header, pair by pair, handed out one row per call.
//
// Row pairs: the rows come two by two; with pair flags each pair but a final
// single row starts with a flag bit, and an interpolated pair decodes only its
// second row and makes the first from the rows around it. A pair's rows are
// handed out in order, so a caller that pulls rows and a caller that pushes
// them to a host see the same sequence, cut at the same place by a fault.
#pragma once

#include <cstdint>

#include "decode/line_decoder.hpp"
#include "entropy/bit_reader.hpp"
#include "entropy/byte_source.hpp"
#include "entropy/coding_model.hpp"
#include "format/file_header.hpp"
#include "format/result.hpp"

namespace quib::core {

struct ImageDecoder {
    BitReader reader;
    CodingModel* model;
    RowWord* rowScratch;  // in the reader's allocation, like the rows
    std::uint8_t* referenceRow;
    std::uint8_t* codingRow;
    std::uint8_t* interpolationRow;
    // The changing elements of the reference and the coding row, swapped with
    // them (an interpolated row never becomes a reference).
    std::uint32_t* referenceChanges;
    std::uint32_t* codingChanges;
    RowGeometry geometry;
    CrossRowState cross;
    bool pairFlags;
    std::int32_t height;  // rows to decode, as the caller counts them
    std::int32_t pairs;
    std::int32_t nextPair;
    enum class Phase : std::uint8_t { pairStart, interpolatedSecond, plainSecond, pairEnd } phase;
    Result end;  // once not ok, every further nextRow gives it
};

// The largest row whose read block of rows fits 31 bits.
inline constexpr std::uint32_t kMaxBytesPerLine = 0x7FFFFFFF / kRowsPerReadBlock;

// Allocates a decoder for rows of width pixels held in buffers of
// bytesPerLine + 1 bytes: ok, or outOfMemory with nothing left allocated. The
// caller has checked 1 <= bytesPerLine <= kMaxBytesPerLine and width <= 8 *
// bytesPerLine. Two allocations, none later.
Result imageDecoderInit(ImageDecoder& decoder, std::uint32_t width, std::uint32_t bytesPerLine);
void imageDecoderRelease(ImageDecoder& decoder);

// Reads the 24 header bytes as three reads of 4, 18 and 2 bytes; shortHeader
// when one gives less.
Result readFileHeader(ByteSource source, FileHeader& header);

// Starts a decode of height rows (the caller's count, which may differ from
// the header's) of an image with this header, whose bitstream source gives
// next. A height of 0 or below decodes nothing.
void imageDecoderBegin(ImageDecoder& decoder, ByteSource source, const FileHeader& header,
                       std::int32_t height);

// ok with the next row at *row (bytesPerLine + 1 bytes, valid up to the next
// call); done after the last row; stop, outOfData, readFailed or corrupt when
// the data ends the decode early. Once it gives anything but ok, it gives the
// same from then on.
Result nextRow(ImageDecoder& decoder, const std::uint8_t** row);

// The coding row buffer as the decode left it.
inline const std::uint8_t* lastCodingRow(const ImageDecoder& decoder) {
    return decoder.codingRow;
}

}  // namespace quib::core
