/*
 * Moves an image row by row from an open input to an output, so that only the current row needs a
 * buffer here. QUIB to another format is driven by the decoder, which calls a sink; every other
 * direction takes a RowReader from openPage and goes to encodeQuib or copyRows, where a RowPump
 * supplies the rows. In each path the output is committed only after the last row. An input that
 * fails midway either ends the conversion or, with keepPartial, is filled up with white rows,
 * committed and then still reported as a Failure.
 */
#include "commands/transcode.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "documents/document_module.hpp"
#include "files/failure.hpp"
#include "files/input_file.hpp"
#include "files/output_file.hpp"
#include "raster/pages.hpp"
#include "raster/raster.hpp"

namespace quib::cli {

namespace {

// The mapping of valuesToInk, which is its own inverse.
void inkToValues(const std::uint8_t* ink, std::uint8_t* values, std::uint32_t width,
                 bool whiteFirst) {
    valuesToInk(ink, values, width, whiteFirst);
}

// The ending of a message for a conversion given up. An output written in place has already
// received bytes, so it cannot be said that nothing was written.
std::string nothingWritten(const OutputFile& output) {
    if (output.inPlace()) return "; what went to " + output.name() + " is incomplete";
    return "; nothing written to " + output.name() + " (--keep-partial keeps the rows read)";
}

// rows counts the rows really read, without the white ones added after them.
std::string keptPartial(const OutputFile& output, std::uint32_t rows) {
    return "; kept in " + output.name() + ": " + std::to_string(rows) +
           " rows read, the rest white";
}

std::unique_ptr<RowWriter> openWriter(Format format, OutputFile& output, std::uint32_t width,
                                      std::uint32_t height, bool whiteFirst, Resolution resolution,
                                      const ConvertSettings& settings) {
    // No output holds an image without pixels. Every reader refuses a side
    // over kLargestSide, which each of them holds.
    if (width == 0 || height == 0) {
        throw fileFailure(output.name(), std::string("a ") + formatTitle(format) +
                                             " cannot hold an image of " + std::to_string(width) +
                                             " x " + std::to_string(height) + " pixels");
    }
    const FormatInfo& info = formatInfo(format);
    // A format without a write entry should have been turned away earlier, hence an internal error
    // and not one about the user's file.
    if (info.write == nullptr)
        throw Failure("internal: no row writer for " + std::string(info.title));
    return info.write(output, width, height,
                      {whiteFirst, settings.grey, settings.compression, resolution});
}

// QUIB to PBM, PNG or TIFF: rows stream from the decoder to the writer.
void decodeQuib(InputFile& input, const std::string& outputPath, Format format,
                const ConvertSettings& settings) {
    std::vector<std::uint8_t> bytes;
    // A regular file is decoded from its path further down and bytes stays empty. Other inputs,
    // such as a pipe, are read whole into memory for decodeRows.
    if (!input.isRegularFile()) bytes = input.readAll();

    std::unique_ptr<OutputFile> output;
    std::unique_ptr<RowWriter> writer;
    std::string writeFailure;  // the sink cannot stop the decode; it stops writing
    quib::ImageInfo info;
    std::vector<std::uint8_t> ink;
    quib::RowSink sink;
    // The output is opened only when the decoder reports the image's size. An input that fails
    // before that leaves the output untouched and writer null.
    sink.begin = [&](const quib::ImageInfo& i) {
        info = i;
        ink.resize(rowBytes(i.width));
        try {
            output = std::make_unique<OutputFile>(outputPath, settings.replace);
            writer = openWriter(format, *output, i.width, i.height, i.whiteFirst, settings.dpi,
                                settings);
        } catch (const Failure& failure) {
            writeFailure = failure.what();
        }
    };
    sink.row = [&](std::uint32_t, const std::uint8_t* row) {
        // After the first write failure the remaining rows are decoded but dropped, so the first
        // reason is the one told.
        if (!writeFailure.empty() || !writer) return;
        valuesToInk(row, ink.data(), info.width, info.whiteFirst);
        try {
            writer->write(ink.data());
        } catch (const Failure& failure) {
            writeFailure = failure.what();
        }
    };
    std::uint32_t rows = 0;
    quib::Error e = input.isRegularFile() ? quib::decodeFileRows(input.path(), sink, &rows)
                                          : quib::decodeRows(bytes, sink, &rows);
    // Looked at before the decoder's own result: the sink swallowed the failure, so the decode may
    // well have ended without an error.
    if (!writeFailure.empty()) throw Failure(writeFailure);
    if (e) {
        // decodeRows sees only bytes and cannot name the input, so the name is put in front here.
        if (!input.isRegularFile()) e.message = input.name() + ": " + e.message;
        // Without a writer there are no rows to keep, and an error that is not damage is final
        // even with keepPartial.
        if (!writer || !isDamage(e.code)) throw Failure(e.message);
        if (!settings.keepPartial) {
            output->abandon();
            throw Failure(e.message + nothingWritten(*output));
        }
        std::fill(ink.begin(), ink.end(), 0);
        // The writer was opened for the full height, so the missing rows are made up in white.
        // With a height of 100 and 60 rows decoded, rows 60 to 99 are written, 40 in all.
        for (std::uint32_t y = rows; y < info.height; ++y) writer->write(ink.data());
    }
    writer->finish();
    output->commit();
    // Thrown after the commit: the partial image stays in place, yet the caller learns that the
    // input was damaged.
    if (e) throw Failure(e.message + keptPartial(*output, rows));
}

// Reads row after row; once the input fails, gives white rows when the partial
// image is to be kept, or stops.
class RowPump {
  public:
    // The reader, the settings and the name are held by reference and must outlive the pump.
    RowPump(RowReader& reader, const ConvertSettings& settings, const std::string& inputName)
        : reader_(reader),
          settings_(settings),
          inputName_(inputName),
          ink_(rowBytes(reader.width())) {}

    // The pointer is into the pump's one row buffer, so the next call overwrites the row. Once a
    // read has failed the reader is not called again. Null comes back only after a failure without
    // keepPartial.
    const std::uint8_t* next() {
        if (failure_.empty()) {
            try {
                reader_.read(ink_.data());
                ++rows_;
                return ink_.data();
            } catch (const std::exception& e) {
                failure_ = failureOf(inputName_, e).what();
                // The failed read may have filled part of the row. Clearing it makes this row
                // white, and the same buffer then serves for all later ones.
                std::fill(ink_.begin(), ink_.end(), 0);
            }
        }
        return settings_.keepPartial ? ink_.data() : nullptr;
    }
    const std::string& failure() const { return failure_; }
    std::uint32_t rows() const { return rows_; }

  private:
    RowReader& reader_;
    const ConvertSettings& settings_;
    const std::string& inputName_;
    std::vector<std::uint8_t> ink_;
    // Also the pump's state: empty while reading goes well, and never cleared once set.
    std::string failure_;
    std::uint32_t rows_ = 0;
};

void encodeQuib(RowReader& reader, const std::string& outputPath, const ConvertSettings& settings,
                const std::string& inputName) {
    OutputFile output(outputPath, settings.replace);
    const std::uint32_t width = reader.width();
    RowPump pump(reader, settings, inputName);
    const quib::RowSource source = [&](std::uint32_t, std::uint8_t* row) {
        const std::uint8_t* ink = pump.next();
        // False makes the encoder stop; the reason stays in the pump and is looked up after the
        // encoder returns.
        if (ink == nullptr) return false;
        // The polarity has to be the one handed to the encoder in settings.encode, or black and
        // white would change places.
        inkToValues(ink, row, width, settings.encode.whiteFirst);
        return true;
    };
    // The encoder's bytes go straight into the output; a write failure is
    // kept and told, since it cannot unwind through the library.
    std::string writeFailure;
    const quib::ByteWriter write = [&](const std::uint8_t* data, std::size_t size) {
        try {
            output.write({data, size});
            return true;
        } catch (const Failure& failure) {
            writeFailure = failure.what();
            return false;
        }
    };
    const quib::Error e =
        quib::encodeRowsTo(width, reader.height(), source, settings.encode, write);
    // Asked first, because stopping the source or the writer can make the encoder report an error
    // too, and the cause says more than its consequence. With keepPartial a read failure is no
    // obstacle here: the encoder got white rows up to the full height.
    if (!pump.failure().empty() && !settings.keepPartial)
        throw Failure(pump.failure() + nothingWritten(output));
    if (!writeFailure.empty()) throw Failure(writeFailure);
    // The image is what cannot be encoded.
    if (e) throw Failure(inputName + ": cannot be encoded: " + e.message);
    // The throws above leave without a commit. A kept partial image is committed first and
    // reported after.
    output.commit();
    if (!pump.failure().empty()) throw Failure(pump.failure() + keptPartial(output, pump.rows()));
}

void copyRows(RowReader& reader, const std::string& outputPath, Format format,
              const ConvertSettings& settings, const std::string& inputName) {
    OutputFile output(outputPath, settings.replace);
    std::unique_ptr<RowWriter> writer =
        openWriter(format, output, reader.width(), reader.height(), settings.encode.whiteFirst,
                   resolutionOf(reader, settings), settings);
    RowPump pump(reader, settings, inputName);
    // With keepPartial the pump never gives null, so the writer gets exactly height rows even when
    // the input ends early.
    for (std::uint32_t y = 0; y < reader.height(); ++y) {
        const std::uint8_t* ink = pump.next();
        if (ink == nullptr) throw Failure(pump.failure() + nothingWritten(output));
        writer->write(ink);
    }
    // The writer finishes before the commit, as it may still have bytes to put into the output.
    writer->finish();
    output.commit();
    if (!pump.failure().empty()) throw Failure(pump.failure() + keptPartial(output, pump.rows()));
}

}  // namespace

Resolution resolutionOf(const RowReader& reader, const ConvertSettings& settings) {
    const Resolution recorded = reader.resolution();
    return recorded.known() ? recorded : settings.dpi;
}

void writeImage(RowReader& reader, const std::string& outputPath, Format outputFormat,
                const ConvertSettings& settings, const std::string& inputName) {
    if (outputFormat == Format::quib) {
        encodeQuib(reader, outputPath, settings, inputName);
    } else {
        copyRows(reader, outputPath, outputFormat, settings, inputName);
    }
}

std::unique_ptr<PageSource> openPages(InputFile& input, Format format,
                                      const ConvertSettings& settings) {
    const FormatInfo& info = formatInfo(format);
    // A format with no reader of its own is read through the module, which documents() loads on
    // its first call. The threshold is not passed on to it.
    if (info.read == nullptr) return documents().openPdfPages(input);
    // Otsu's threshold reads a page twice: a stream is copied aside for it.
    return info.read(input,
                     {settings.threshold, !settings.page && !settings.everyPage &&
                                              settings.threshold.kind != Threshold::Kind::otsu});
}

std::unique_ptr<RowReader> openPage(InputFile& input, Format format,
                                    const ConvertSettings& settings) {
    // The source is destroyed on return while the reader lives on, so a reader must not depend on
    // the PageSource it came from.
    const std::unique_ptr<PageSource> pages = openPages(input, format, settings);
    const std::uint32_t count = pages->count();
    const std::string of = std::string("a ") + formatTitle(format) + " of " +
                           std::to_string(count) + (count == 1 ? " page" : " pages");
    // Several pages without a choice are refused, not narrowed to the first: a TIFF of 3 pages
    // asks for --page N (1 to 3).
    if (!settings.page && count > 1) {
        throw fileFailure(input.name(),
                          of + "; --page N (1 to " + std::to_string(count) + ") chooses one");
    }
    if (settings.page && *settings.page > count)
        throw fileFailure(input.name(), "no page " + std::to_string(*settings.page) + " in " + of);
    // Pages are counted from 1 in the settings and from 0 in the source: --page 3 is page(2), none
    // chosen is page(0). A stored 0 would wrap round, which settingsOf prevents by leaving the
    // optional empty.
    return pages->page(settings.page.value_or(1) - 1);
}

void convertFile(const std::string& inputPath, const std::string& outputPath, Format outputFormat,
                 const ConvertSettings& settings, bool quibInput) {
    // Checked before the input is opened, so an existing output is refused without reading
    // anything. Standard output has no file to replace.
    if (!settings.replace && outputPath != "-" && replacesAFile(outputPath))
        throw fileFailure(outputPath, "exists; --force replaces it");
    InputFile input(inputPath);
    convertOpened(input, quibInput ? Format::quib : sniffFormat(input), outputPath, outputFormat,
                  settings);
}

void convertOpened(InputFile& input, Format inputFormat, const std::string& outputPath,
                   Format outputFormat, const ConvertSettings& settings) {
    // QUIB to QUIB does not come here: it is read as rows and encoded anew with settings.encode.
    if (inputFormat == Format::quib && outputFormat != Format::quib) {
        decodeQuib(input, outputPath, outputFormat, settings);
        return;
    }
    std::unique_ptr<RowReader> reader = openPage(input, inputFormat, settings);
    writeImage(*reader, outputPath, outputFormat, settings, input.name());
}

}  // namespace quib::cli
