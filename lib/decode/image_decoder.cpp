/*
 * Turns a bitstream into image rows, one per call, with a state machine that keeps its place
 * between calls. createImageDecoder makes the buffers, beginImage sets the state an image starts
 * from, nextRow decodes or builds the rows, and releaseImageDecoder gives the memory back. Rows
 * and their change lists go from coding to reference by pointer swaps, not copies. Whatever ends a
 * decode is kept in the decoder and given again by later calls.
 */
#include "decode/image_decoder.hpp"

#include <cstdint>
#include <cstring>
#include <utility>

#include "core/memory.hpp"
#include "decode/changing_elements.hpp"
#include "decode/interpolation.hpp"
#include "decode/row_write_out.hpp"

namespace quib {

namespace {

// Pads a part of the shared block so that the next one starts a multiple of 8 bytes further on:
// 217 becomes 224, and 224 stays.
std::size_t roundUp8(std::size_t n) {
    return (n + 7) / 8 * 8;
}

// Why the entropy layer or the line decoder ended a decode early.
Result faultResult(const BitReader& reader) {
    switch (reader.fault) {
        case DecodeFault::none:
            // The row ended early though the reader met no fault: a stop code was decoded.
            return Result::stop;
        case DecodeFault::outOfData:
            return reader.readFailed ? Result::readFailed : Result::outOfData;
        case DecodeFault::corrupt:
            return Result::corrupt;
    }
    return Result::corrupt;
}

Result endWith(ImageDecoder& d, Result result) {
    d.end = result;
    return result;
}

// Decodes against the reference's change list, not its pixels, so list and row must be swapped
// together. On false, faultResult tells the reason from the reader.
bool decodeInto(ImageDecoder& d, std::uint8_t* coding) {
    return decodeRow(d.referenceChanges, coding, d.codingChanges, d.geometry,
                     RowCoder{d.reader, *d.model, d.rowScratch}, d.cross) == RowResult::complete;
}

}  // namespace

Result createImageDecoder(ImageDecoder& d, std::uint32_t width, std::uint32_t bytesPerLine) {
    std::memset(&d, 0, sizeof(d));
    if (width > kMaxRowWidth) return Result::outOfMemory;
    const std::size_t block = kRowsPerReadBlock * static_cast<std::size_t>(bytesPerLine);
    const std::size_t row = roundUp8(static_cast<std::size_t>(bytesPerLine) + 1);
    const std::size_t scratch = sizeof(RowWord) * rowScratchWords(bytesPerLine);
    // One block: the read buffer, the write-out's scratch, the three rows, then the
    // two change lists (each from its second entry). The lists take 4 bytes a
    // pixel of the host's width each, which a 32-bit size cannot always count.
    const std::uint64_t changes = sizeof(std::uint32_t) * std::uint64_t{changeListEntries(width)};
    // Summed in 64 bits so that the test below sees the true size before the cast. At width 1728 a
    // list has 1732 entries, and the two lists take 13856 bytes.
    const std::uint64_t total = std::uint64_t{roundUp8(block)} + scratch + 3 * row + 2 * changes;
    if (total > SIZE_MAX) return Result::outOfMemory;
    auto* bytes = static_cast<std::uint8_t*>(platform::memAlloc(static_cast<std::size_t>(total)));
    if (bytes == nullptr) return Result::outOfMemory;
    d.model = static_cast<CodingModel*>(platform::memAlloc(sizeof(CodingModel)));
    if (d.model == nullptr) {
        platform::memFree(bytes);
        return Result::outOfMemory;
    }
    // Stored only once both allocations have succeeded, so a failed call leaves no pointer to a
    // freed block in d.
    d.reader.buffer = bytes;
    d.reader.bufferSize = static_cast<std::int32_t>(block);
    d.rowScratch = reinterpret_cast<RowWord*>(bytes + roundUp8(block));
    std::uint8_t* rows = bytes + roundUp8(block) + scratch;
    d.referenceRow = rows;
    d.codingRow = rows + row;
    d.interpolationRow = rows + 2 * row;
    auto* lists = reinterpret_cast<std::uint32_t*>(rows + 3 * row);
    // The entry skipped here is the list's index -1, which decodeRow reads and writes.
    d.referenceChanges = lists + 1;
    d.codingChanges = lists + changeListEntries(width) + 1;
    d.geometry.width = width;
    d.geometry.bytesPerLine = bytesPerLine;
    d.end = Result::done;  // until an image begins
    return Result::ok;
}

// The scratch, rows and change lists lie in the reader's buffer and go with it; their pointers are
// not cleared and must not be used afterwards.
void releaseImageDecoder(ImageDecoder& d) {
    platform::memFree(d.reader.buffer);
    platform::memFree(d.model);
    d.reader.buffer = nullptr;
    d.model = nullptr;
}

Result readFileHeader(ByteSource source, FileHeader& header) {
    std::uint8_t bytes[kHeaderBytes] = {};
    const std::int32_t parts[] = {4, 18, 2};
    std::uint8_t* at = bytes;
    for (std::int32_t n : parts) {
        if (source.read(source.user, at, n) != n) return Result::shortHeader;
        at += n;
    }
    // Assigned only after all three reads, so a short header leaves the caller's value as it was.
    header = parseFileHeader(bytes);
    return Result::ok;
}

void beginImage(ImageDecoder& d, ByteSource source, const FileHeader& header, std::int32_t height) {
    const CodingParameters coding = codingParameters(header);
    resetBitReader(d.reader, source);
    initCodingModel(*d.model);
    const std::size_t rowBytes = static_cast<std::size_t>(d.geometry.bytesPerLine) + 1;
    // The first pair's reference is an all-1 row.
    std::memset(d.referenceRow, 0xFF, rowBytes);
    std::memset(d.codingRow, 0xFF, rowBytes);
    std::memset(d.interpolationRow, 0xFF, rowBytes);
    // An all-1 row has no changes, so its list is just the width twice. The coding list needs no
    // such start, since decodeRow writes it whole.
    listChanges(d.referenceRow, d.geometry.width, d.referenceChanges);
    // decodeRow looks one entry back from b1; 0 is never right of a0, so it stays within the list.
    d.referenceChanges[-1] = 0;
    d.geometry.highEscapeBits = coding.highEscapeBits;
    d.geometry.vlCarry = coding.vlCarry;
    d.cross = CrossRowState{false, kVR4};
    d.pairFlags = coding.pairFlags;
    d.height = height;
    // Rounds up without height + 1, which would overflow at the largest height: 5 rows make 3
    // pairs.
    d.pairs = height / 2 + height % 2;
    d.nextPair = 0;
    d.phase = ImageDecoder::Phase::pairStart;
    d.end = Result::ok;
}

Result nextRow(ImageDecoder& d, const std::uint8_t** row) {
    using Phase = ImageDecoder::Phase;
    if (d.end != Result::ok) return d.end;
    for (;;) {
        switch (d.phase) {
            case Phase::pairStart: {
                if (d.nextPair >= d.pairs) return endWith(d, Result::done);
                // With 5 rows, pair 2 is the single one: 5 / 2 is 2.
                const bool finalSingle = d.height % 2 != 0 && d.nextPair == d.height / 2;
                // The order of the tests matters: readBit uses up a bit, and only a full pair of
                // an image with pair flags has one.
                const bool interpolated = d.pairFlags && !finalSingle && readBit(d.reader) != 0;
                // A flag bit from past the data ends the decode before the pair.
                if (d.reader.fault != DecodeFault::none) return endWith(d, faultResult(d.reader));
                if (!decodeInto(d, d.codingRow)) return endWith(d, faultResult(d.reader));
                ++d.nextPair;
                if (finalSingle) {
                    // The last pair: its row stays the coding row.
                    *row = d.codingRow;
                    return Result::ok;
                }
                if (interpolated) {
                    // Must come before the swap at the pair's end, while the reference is still
                    // the row above the pair and the coding row is the pair's second.
                    buildInterpolatedRow(d.referenceRow, d.codingRow, d.geometry.width,
                                         d.geometry.bytesPerLine, d.interpolationRow);
                    d.phase = Phase::interpolatedSecond;
                    *row = d.interpolationRow;
                    return Result::ok;
                }
                d.phase = Phase::plainSecond;
                *row = d.codingRow;
                return Result::ok;
            }
            case Phase::interpolatedSecond:
                // This row was decoded before the interpolated one was built, so no bits are read
                // here.
                d.phase = Phase::pairEnd;
                *row = d.codingRow;
                return Result::ok;
            case Phase::plainSecond:
                // The pair's first row becomes the reference for its second, and the old
                // reference's buffer is overwritten. This is why a row handed out lasts only until
                // the next call.
                std::swap(d.referenceRow, d.codingRow);
                std::swap(d.referenceChanges, d.codingChanges);
                if (!decodeInto(d, d.codingRow)) return endWith(d, faultResult(d.reader));
                d.phase = Phase::pairEnd;
                *row = d.codingRow;
                return Result::ok;
            case Phase::pairEnd:
                // Done on the call after the pair's last row, so that row is the reference when
                // the next pair starts.
                std::swap(d.referenceRow, d.codingRow);
                std::swap(d.referenceChanges, d.codingChanges);
                d.phase = Phase::pairStart;
                // Leaves only the switch; the loop goes on to the next pair, or to done, within
                // the same call.
                break;
        }
    }
}

}  // namespace quib
