#include "raster/g4_page.hpp"

#include <cstring>

#include "files/failure.hpp"
#include "raster/tiff_handle.hpp"
#include "raster/tiff_io.hpp"

namespace quib::cli {

G4Page encodeG4Page(RowReader& reader, Resolution resolution, std::vector<std::uint8_t>* image) {
    G4Page page;
    page.width = reader.width();
    page.height = reader.height();
    page.resolution = resolution;
    const std::size_t bytes = rowBytes(page.width);
    if (image != nullptr) image->resize(bytes * page.height);

    // The page as a one-strip TIFF in memory: libtiff's coder makes the strip.
    TiffMemory memory;
    TiffErrors errors;
    TiffHandle tiff = openTiffInMemory(memory, "page", "w", errors);
    const auto fail = [&errors] {
        throw Failure("cannot code a page in Group 4: " +
                      (errors.message.empty() ? std::string("libtiff failed") : errors.message));
    };
    // libtiff would buffer the strip's coded bytes in room for the page
    // unpacked (512 MB for 65535 x 65535); it writes them on as they come.
    constexpr tmsize_t kCodedBuffer = 1 << 16;
    if (!tiff ||
        !setBilevelTags(tiff.get(), page.width, page.height, COMPRESSION_CCITTFAX4, page.height,
                        resolution) ||
        TIFFWriteBufferSetup(tiff.get(), nullptr, kCodedBuffer) == 0)
        fail();
    std::vector<std::uint8_t> row(bytes);
    for (std::uint32_t y = 0; y < page.height; ++y) {
        reader.read(row.data());
        if (image != nullptr) std::memcpy(image->data() + bytes * y, row.data(), bytes);
        if (TIFFWriteScanline(tiff.get(), row.data(), y, 0) < 0) fail();
    }
    if (TIFFFlush(tiff.get()) == 0) fail();
    tiff.reset();
    // The strip as it was coded, read back raw.
    tiff = openTiffInMemory(memory, "page", "rm", errors);
    const tmsize_t size = tiff ? TIFFRawStripSize(tiff.get(), 0) : -1;
    if (size <= 0) fail();
    page.data.resize(static_cast<std::size_t>(size));
    if (TIFFReadRawStrip(tiff.get(), 0, page.data.data(), size) != size) fail();
    return page;
}

std::unique_ptr<RowReader> decodeG4Page(const G4Page& page, const std::string& name) {
    // The strip in a TIFF of its own, for libtiff's decoder to read.
    TiffMemory memory;
    TiffErrors errors;
    {
        TiffHandle tiff = openTiffInMemory(memory, name, "w", errors);
        if (!tiff ||
            !setBilevelTags(tiff.get(), page.width, page.height, COMPRESSION_CCITTFAX4, page.height,
                            page.resolution) ||
            TIFFWriteRawStrip(tiff.get(), 0, const_cast<std::uint8_t*>(page.data.data()),
                              static_cast<tmsize_t>(page.data.size())) < 0 ||
            TIFFFlush(tiff.get()) == 0)
            throw fileFailure(name, "cannot take a Group 4 image: " + errors.message);
    }
    return openTiffPagesInMemory(std::move(memory), name, "Group 4 image").page(0, {});
}

}  // namespace quib::cli
