// Rows as readers give them and writers take them: packed, most significant bit
// first, a set bit black ("ink"), bits past the width zero. Every format maps
// its own pixel values to and from ink, so any reader feeds any writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files/failure.hpp"

#include "quib/quib.h"

namespace quib::cli {

// The largest width and height the tool reads or writes, which a QUIB file can
// hold: a page claiming more is refused before anything is allocated for it.
inline constexpr std::uint32_t kLargestSide = 65535;

inline std::size_t rowBytes(std::uint32_t width) {
    return quib_row_bytes(width);
}

// Clears the bits past the width in the last byte of a row.
inline void clearPadding(std::uint8_t* row, std::uint32_t width) {
    if ((width & 7) != 0)
        row[rowBytes(width) - 1] &= static_cast<std::uint8_t>(0xFF00 >> (width & 7));
}

// out = NOT in over the row's pixels, padding cleared; in and out may be the same.
inline void invertRow(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width) {
    const std::size_t n = rowBytes(width);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(~in[i]);
    clearPadding(out, width);
}

// Pixels per inch across and down; 0 where the file says nothing.
struct Resolution {
    double x = 0;
    double y = 0;
    bool known() const { return x > 0 && y > 0; }
};

// Refuses a page that is not 1 to kLargestSide pixels a side, before anything
// is allocated for it; what names the image ("a PNG", "a TIFF page").
inline void checkPageSides(const std::string& name, const std::string& what, std::uint64_t width,
                           std::uint64_t height) {
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) {
        throw fileFailure(name, what + " of " + std::to_string(width) + " x " +
                                    std::to_string(height) + " pixels; pages of 1 to " +
                                    std::to_string(kLargestSide) + " pixels a side are read");
    }
}

class RowReader {
  public:
    virtual ~RowReader() = default;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    // What the file records, if anything.
    virtual Resolution resolution() const { return {}; }
    // Fills rowBytes(width()) bytes with the next row, from the top; throws a
    // Failure naming the file when the row cannot be had.
    virtual void read(std::uint8_t* ink) = 0;
    // After the last row: throws a Failure naming the file when it holds more
    // than the image (a QUIB file's data after its last row).
    virtual void checkEnd() {}
};

class RowWriter {
  public:
    virtual ~RowWriter() = default;
    // Takes the next row, from the top; throws a Failure naming the file.
    virtual void write(const std::uint8_t* ink) = 0;
    // After the last row: completes the image in its file.
    virtual void finish() = 0;
};

}  // namespace quib::cli
