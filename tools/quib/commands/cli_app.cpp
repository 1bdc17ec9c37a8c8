/*
 * Builds the quib command line with CLI11: one app whose subcommands write their values straight
 * into a shared CommandLine, which is filled once the caller parses. Helper functions hang the
 * same options on several commands, so that a shared switch keeps one range and one field. Values
 * are checked one at a time during the parse; rules between options are not set up here. Long
 * footers supply the help text, and a formatter reflows them to the terminal's width. The app
 * refers into the CommandLine and the CommandLine points into the app, so the two must live
 * together.
 */
#include "commands/cli_app.hpp"

#include <charconv>
#include <optional>
#include <string_view>

#include "commands/jobs.hpp"

namespace quib::cli {

namespace {

// Footers: paragraphs split by blank lines; a paragraph whose lines start with
// two spaces is shown as it is (examples).
constexpr const char* kMainFooter =
    R"(Run 'quib help COMMAND' or 'quib COMMAND --help' for the options of a command, and 'quib help --man' for the manual page.

Exit status: 0 when everything succeeded; 1 when a file could not be read, decoded, encoded or written (each such file gets a one-line message on standard error naming it and the cause); 2 for a usage error. An option that would change nothing for the output is a usage error that says why, never ignored: --dpi to PBM or QUIB, --grey but to PNG, --compression but to TIFF, the encoder's options but to QUIB (--polarity also to PNG), --title, --author, --subject, --keywords, --pdfa and --ocr but to PDF, --lang and --no-pdfa without --ocr, join's --jobs without --ocr; so is an OUT whose extension tells no format, or a format the command does not write.

Durability: every output file is written under a temporary name, synced to the disk and renamed into place, then its folder is synced, so that an output reported done survives a crash or a power failure. --no-sync leaves the syncs out: faster, but after a crash an output reported done may be missing or empty.

Limits: pages of 1 to 65535 pixels a side are read, and what a file claims is checked before memory is taken for it. An interlaced PNG is held whole, one bit a pixel, up to 256 megapixels (32 MB); a tiled TIFF is read a row of tiles at a time, up to 16 MB a row; each allocation of libtiff's is limited to 64 MB, and so is libjpeg's memory for a JPEG-compressed TIFF page (JPEGMEM, unless set). A page whose data is damaged (a Group 4 strip cut short, a bad code word, a row of the wrong length) is refused at the row where the damage is.

Examples:
  quib info samples/sample.quib
  quib decode samples/sample.quib sample.png
  quib encode page.tif page.quib --pair-flag-word 0
  quib convert --to png --out pages/ scans/
  quib join book.pdf pages/*.quib --title "A book" --ocr
  quib split book.pdf pages/ --to png)";

// In these raw strings quotes and backslashes need no escape, but a closing parenthesis right
// before a double quote would end the text. A line break inside a paragraph does no harm: wrap
// turns it into a space, unless the next line starts with two spaces.
constexpr const char* kInfoFooter =
    R"(One line per file on standard output: the size in pixels and what the header says that does not depend on resolution: the palette polarity, the order stored for the host, the pair flag word and its class (0: plain rows; 1: row-end carry of vertical codes; 2 and above: carry and a flag bit per row pair, which allows interpolated rows), the escape width of the high run trees, and the file's size in bytes.

A file that is not a QUIB file, or cannot be read, is reported on standard error; the other files are still described, and the exit status is 1. With --json, standard output holds one JSON array with an object per file, errors included.

info reads the header alone: a file cut short, with data after its image, or with a bit changed inside its data looks the same to it. quib check decodes each file to its end and says what it finds.)";

// The option names and defaults told in a footer are plain text that nothing compares with the
// options themselves. Renaming --grey in addOutputOptions, say, leaves the old name standing here
// until it is changed by hand.
constexpr const char* kDecodeFooter =
    R"(The output format is --format, else told by OUT's extension (.pbm, .png, .tif or .tiff); on standard output it is PBM unless --format says otherwise.

PBM output is binary PBM (P4), 1 bits black. PNG output is 1-bit: by default a two-entry palette in the file's polarity, so that pixel values are kept; with --grey, 1-bit greyscale. TIFF output is 1-bit, min-is-white, Group 4 unless --compression says otherwise. Black shows black whatever the file's polarity.

With --dpi, PNG output records that resolution (pHYs) and TIFF output too (XResolution and YResolution); a QUIB file has no field for it. --dpi 300 gives both axes, --dpi 204x98 each its own, across and down (a fax's).

Rows go from the decoder to the writer as they are decoded: memory stays a few rows wide whatever the page size. The output is written under a temporary name beside OUT and renamed into place when it is complete. An existing OUT is never replaced unless --force (earlier versions replaced it).

A damaged or truncated file is decoded as far as it goes, and the message says how far ("truncated after row N of M"), with exit status 1. Nothing is written then, unless --keep-partial: that keeps the rows decoded and makes the rest white.)";

constexpr const char* kEncodeFooter =
    R"(IN's format is told by its contents: PBM (P4 or plain P1), PGM (P5 or plain P2, maxval up to 65535), PNG, TIFF, or a PDF made by join (a QUIB file is re-encoded). PNG and TIFF are read as they are when 1-bit (TIFF in any compression libtiff reads). Greyscale and colour (more bits, a palette, alpha over a white page), and PGM, are read as they are when every pixel is black or white (level 0 or 255; 16-bit: 0 or 65535); a file with another level is refused at the first row that has one, and needs --threshold N, or --threshold auto, which chooses N for the page by Otsu's method over its histogram (the page is read twice; a stream is copied aside). A multi-page TIFF or PDF, or a PBM or PGM of many images (as cat a.pbm b.pbm makes one), needs --page. The format records no resolution.

The file stores white as pixel value 1, the value the format's all-1 start row and first span favour, in the polarity that shows it white: black-first by default (palette entry 0 black, entry 1 white). With --polarity white-first, white is value 0.

Rows go from the reader to the encoder one at a time. OUT is written under a temporary name and renamed into place when complete; nothing is left behind on an error. An existing OUT is never replaced unless --force (earlier versions replaced it).)";

constexpr const char* kConvertFooter =
    R"(Each input becomes DIR/NAME.EXT, where NAME is the input's name without its extension and EXT that of the --to format (.pbm, .png, .tif, .quib); each page of a multi-page TIFF, a PBM or PGM of many images, or a PDF made by join becomes DIR/NAME-0001.EXT, DIR/NAME-0002.EXT and so on, as split names them. With --page N, each input gives its page N alone, as DIR/NAME.EXT, and an input without that page fails. An input's format is told by its contents, so any of PBM, PNG, TIFF and QUIB converts to any other. A folder among the FILES stands for the files directly in it whose extension is .quib, .pbm, .png, .tif or .tiff, except those already in the --to format.

A PNG's or TIFF's resolution goes to PNG and TIFF outputs; --dpi gives one to the inputs that record none. An existing output is never replaced unless --force: without it, the input is skipped and counted as such, so that convert run again after an interruption does the rest. Two inputs with the same NAME are an error for the second. Every output is written under a temporary name and renamed into place when complete.

The files are converted in parallel, --jobs at a time. On a terminal, standard error shows a progress bar with the count, the rate and the time left; otherwise nothing until the end. At the end comes a summary line (converted, skipped, failed), then the files that failed, each with its reason; the exit status is 1 when any failed, and skipped files are no failure (earlier versions counted them as failed).)";

// The default of 300 dpi is told both here and in the text join gives to addDpi, so the two change
// together. The second example is wider than 79 columns and is still shown on one line, because
// wrap does not break lines that start with two spaces.
constexpr const char* kJoinFooter =
    R"(The pages go into OUT in the order given, every page of a multi-page TIFF, of a binary PBM of many images, or of a PDF made by join, in its turn. The inputs are QUIB, PBM, PGM, PNG and TIFF files (greyscale and colour as encode reads them) and PDFs made by join. The document's type is --format, else told by OUT's extension (.pdf, .tif or .tiff); on standard output it is PDF unless --format says otherwise.

PDF: each page is its image in CCITT Group 4, coded by libtiff, on a page the size of the image at its resolution, an axis each: a PNG's or TIFF's own, else --dpi (300 by default; 204x98 for a fax page). A PDF page is at most 200 inches a side: a larger one is refused, with the --dpi that fits it; a TIFF has no such limit. The document information holds --title, --author, --subject and --keywords (UTF-8 text), quib as its Creator and Producer, and the CreationDate and ModDate: the time given by SOURCE_DATE_EPOCH (seconds since 1970, UTC) when it is set, so that the same pages make the same bytes, else now. TIFF: one Group 4 page per input page, min-is-white, with its resolution; the PDF's options are refused.

With --ocr, Tesseract reads each page in --lang and lays its words over the image as invisible text where they stand, so that viewers find, select and copy them. The image stays as it is: the PDF grows by its text alone. A language whose data is missing is named with the folder searched and, where Debian ships its data, the package to install (tesseract-ocr-deu; chi_sim is in tesseract-ocr-chi-sim). The pages are recognised --jobs at a time (by default as many as the CPUs quib may run on, which taskset narrows), each by a single-threaded Tesseract of its own, and written in page order: the document is the same for any --jobs.

With --pdfa, and by default with --ocr (--no-pdfa turns it off), the PDF is PDF/A-2b, as archives ask: the document information again as XMP metadata, and an output intent with a grey ICC profile (Gray.icc of Debian's icc-profiles-free) for the pages' DeviceGray; the text layer's font is embedded as always. It costs about 1.5 kB a document. PDF/A allows pages of 3 to 14400 points (200 inches) a side: a page outside that fails the join, naming it.

Pages stream: one page's image is held at a time (with --ocr, two a job), and the document is written to a temporary file as the pages come, so memory does not grow with the page count. On a terminal, standard error shows a progress bar with the pages done.

A page that cannot be read is named with its file and page number, and nothing is written. Each page is decoded to its end before it is taken: a QUIB file that is damaged, ends early or holds data after its last row is such a page. With --skip-bad the document is written without such pages, they are listed, and the exit status is 1. OUT is written under a temporary name and renamed into place when complete: a failed join leaves an existing OUT as it was. An existing OUT is never replaced unless --force, so that a join whose OUT was forgotten (quib join p1.tif p2.tif) refuses to overwrite p1.tif (earlier versions replaced it).

Examples:
  quib join scan.pdf page1.quib page2.quib scans.tif
  quib join book.pdf pages/*.png --ocr --lang eng+deu --title "A book" --author "A. Writer"
  SOURCE_DATE_EPOCH=1700000000 quib join scan.pdf page1.quib --pdfa
  quib join fax.tif pages/*.pbm --dpi 200)";

constexpr const char* kSplitFooter =
    R"(Each page of IN becomes DIR/NAME-0001.EXT, DIR/NAME-0002.EXT and so on, where NAME is IN's name without its extension and EXT that of the --to format (.quib unless told). IN is a multi-page TIFF (greyscale and colour as encode reads them), a PBM or PGM of many images, or a PDF made by join, whose pages are read back from their Group 4 images; other PDFs are not supported. join records a digest of each page's image, and a page whose image does not match it is refused as damaged. A page's resolution goes to PNG and TIFF outputs; --dpi gives one to pages that record none.

An existing output is never replaced unless --force: without it, that page is skipped and counted as such, and a split run again after an interruption does the rest. Every output is written under a temporary name and renamed into place when complete. A page that cannot be read or written is reported, the others are still written, and the exit status is 1; skipped pages are no failure.)";

constexpr const char* kCheckFooter =
    R"(Each FILE is decoded to its last row, a few rows of memory whatever its size, and gets one line on standard output: OK with its size in pixels, or what is wrong: the data ends early (truncated after row N of M), cannot be decoded (corrupt data, or a stop code, after row N), or goes on after the last row (how many bytes). The exit status is 0 when every file is OK, 1 otherwise.

The format holds no check value: a bit flipped inside the data often decodes, without an error, to another image. Most such images end before or after the data does, which check reports; the others only a digest recorded earlier finds. With --json, standard output holds a JSON array with an object per file: its status (ok, truncated, corrupt, stop-code, trailing-data, not-quib, unreadable), width, height, rows decoded, and, for a file decoded to its end, the digest of its pixels: algorithm sha256-rows, the SHA-256 of the rows from the top, each packed most significant bit first, 1 for black, padded to a byte with 0 bits, whatever the file's polarity. That is a binary PBM's raster, so the digest of the same pixels in any container is the same.

Saved, that output is a manifest: check --manifest M checks the files it lists (or the FILEs given) against it, by the names it records, and a file whose pixels differ gets status differs.

Examples:
  quib check --json scans/*.quib > manifest.json
  quib check --manifest manifest.json)";

// These exit statuses differ from the ones in kMainFooter: 1 is taken by "they differ", so a file
// that cannot be read gives 2 here, where the other commands give 1.
constexpr const char* kCompareFooter =
    R"(A and B are any files the tool reads: QUIB, PBM, PNG, TIFF (every page), and PDFs made by join (read back from their Group 4 images). Pages are compared in order, pixel by pixel, as black and white, whatever the formats' polarities and compressions; resolutions are not compared. Standard output says that they hold the same pixels, or each page that differs: its first differing row and how many pixels differ, or the sizes, and the page counts when they differ.

Exit status: 0 the same pixels; 1 they differ; 2 for a usage error, or a file or page that cannot be read.

Examples:
  quib compare scan.tif scan.pdf
  quib compare page.quib page.png)";

constexpr const char* kHelpFooter =
    R"(The text is the same as that of 'quib COMMAND --help'; the manual page is made from it too.)";

// A line may fill all 79 columns. Option descriptions get what the left column leaves: with the
// width of 30 set in buildApp, 79 - 30 = 49.
constexpr std::size_t kTextWidth = 79;

// Reflows text to width; lines starting with two spaces (examples) stay as they are.
std::string wrap(const std::string& text, std::size_t width) {
    // Works greedily, word by word, carrying the current column over from one source line to the
    // next, so that neighbouring lines join into one paragraph. Runs of spaces shrink to one. The
    // result has no newline at its end, whatever the text had; callers add the one they need.
    // Widths are counted in bytes, so a character of several bytes in UTF-8 counts as several
    // columns.
    std::string out;
    // Bytes already on the line being built. Zero means that the output stands at the start of a
    // line, which decides below whether a space or a newline is due first.
    std::size_t column = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        // The last line may lack a newline. It then ends at the end of the text, and the step past
        // it puts from at size + 1, which ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        from = end + 1;
        // A blank line is handled like an example: both end the paragraph in progress and are
        // copied out whole. An empty line thus adds just its newline, which gives the blank line
        // between paragraphs.
        if (line.empty() || line.rfind("  ", 0) == 0) {
            // Ends the unfinished line first. For "Examples:" followed by an example, column is 9
            // here, and without this newline the example would be glued to that word.
            if (column != 0) out += '\n';
            out += line + '\n';
            // The copied line brought its own newline, so the next word begins a line and must get
            // no space before it.
            column = 0;
            continue;
        }
        std::size_t at = 0;
        while (at < line.size()) {
            std::size_t space = line.find(' ', at);
            if (space == std::string::npos) space = line.size();
            const std::string word = line.substr(at, space - at);
            at = space + 1;
            // Two spaces in a row, or one at the end of the line, give an empty word here.
            // Skipping it keeps a second space out of the output.
            if (word.empty()) continue;
            // The 1 is the space that would go before the word. With width 79 and column 70, a
            // word of 8 still fits (70 + 1 + 8 = 79), while one of 9 moves to the next line. At
            // column 0 there is no break: a word longer than the width stands alone and sticks
            // out, rather than being cut or leaving an empty line before it.
            if (column != 0 && column + 1 + word.size() > width) {
                out += '\n';
                column = 0;
            }
            if (column != 0) {
                out += ' ';
                ++column;
            }
            out += word;
            column += word.size();
        }
    }
    // Closes the last paragraph; the loop after it then drops this newline along with any blank
    // lines at the end.
    if (column != 0) out += '\n';
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// CLI11's layout, with the texts wrapped to the terminal's customary width.
class WrappingFormatter : public CLI::Formatter {
  public:
    std::string make_option_desc(const CLI::Option* option) const override {
        // The description starts at the formatter's column width, so it wraps to the remainder.
        // The subtraction is unsigned: a column width above 79 would turn into a huge width, and
        // nothing would wrap.
        return wrap(CLI::Formatter::make_option_desc(option), kTextWidth - get_column_width());
    }
    std::string make_description(const CLI::App* app) const override {
        // wrap strips the newlines at the end of the base class's text, so one is put back.
        // Without it, the part of the help that follows would run on from the description's last
        // line.
        return wrap(CLI::Formatter::make_description(app), kTextWidth) + "\n";
    }
    std::string make_footer(const CLI::App* app) const override {
        const std::string footer = app->get_footer();
        // An empty footer is returned as it is, so that a command without one does not end its
        // help with a stray blank line.
        return footer.empty() ? footer : wrap(footer, kTextWidth) + "\n";
    }
};

// Checks whose own descriptions stay out of the help: the option's type name
// and text say what is allowed.
CLI::Validator oneOf(std::vector<std::string> names) {
    // Matches the whole text exactly, case included: "PNG" is refused where "png" is listed.
    // Emptying the description keeps CLI11 from printing the list of names a second time beside
    // the type name.
    return CLI::IsMember(std::move(names)).description("");
}

// Both bounds must have the same type, since T is deduced from each: within(0u, 65535u) compiles,
// within(0, 65535u) does not.
template <class T>
CLI::Validator within(T low, T high) {
    // Both ends are allowed: with 1u and 65535u, 1 and 65535 pass while 0 and 65536 are refused.
    // The text is read as a T, so a word that is no number fails too.
    return CLI::Range(low, high).description("");
}

// Used by encode, convert and split, the commands that can write QUIB. The defaults told in the
// texts are not set here: an option that is not given leaves its field as the CommandLine had it,
// so a change of default has to be made in both places.
void addEncoderOptions(CLI::App* command, CommandLine& c) {
    const char* group = "Encoder options";
    command
        ->add_option("--polarity", c.polarity,
                     "Palette polarity stored in the file: black-first (entry 0 black, white "
                     "stored as 1; the default) or white-first (entry 0 white, white stored as 0)")
        ->check(oneOf({"black-first", "white-first"}))
        ->type_name("black-first|white-first")
        ->group(group);
    // The check compares text, not numbers, so "02" is refused although it equals 2. The choices
    // are strings because 1, which lies between them, is not allowed and a range would let it in.
    command
        ->add_option("--order", c.order,
                     "Order stored in the header for the host: 2 (the default) or 0")
        ->check(oneOf({"0", "2"}))
        ->type_name("0|2")
        ->group(group);
    // The option itself is kept, besides its value, since the value cannot tell a 0 that was typed
    // from the default 0, whereas the option knows how often it was given. There is one entry for
    // each command that takes these options, so code that asks has to look at all of them. The app
    // owns the options; these are plain pointers.
    c.pairFlagWordOptions.push_back(
        command
            ->add_option("--pair-flag-word", c.pairFlagWord,
                         "0 (the default): plain rows; 1: row-end carry of vertical codes; 2 to "
                         "65535: carry and a flag bit per row pair, which interpolated rows need")
            ->check(within(0u, 65535u))
            ->type_name("N")
            ->group(group));
    // Kept for the same reason and in the same order of commands: entry i here and entry i of
    // pairFlagWordOptions belong to one command.
    c.interpolateFlags.push_back(
        command
            ->add_flag("--interpolate", c.interpolate,
                       "Code a row pair's first row as interpolated from its neighbours where "
                       "that is exact (lossless; sets the pair flag word to 2 unless given). Off "
                       "by default: on scanned pages the flag bits cost more than it saves")
            ->group(group));
    // Has a field of its own rather than clearing c.interpolate. With both flags on one command
    // line both fields become true, and the parser does not choose between them.
    command
        ->add_flag("--no-interpolate", c.noInterpolate,
                   "Code every row, never an interpolated one (the default)")
        ->group(group);
}

// Separate from addInputOptions because join and split take a threshold but have no --page: they
// work through all the pages of their inputs.
void addThreshold(CLI::App* command, CommandLine& c) {
    const char* group = "Input options";
    command
        ->add_option("--threshold", c.threshold,
                     "For greyscale and colour PGM, PNG and TIFF: pixels darker than N (0 to "
                     "255) become black; auto chooses N for each page by Otsu's method")
        ->check(CLI::Validator(
            [](const std::string& value) {
                // Gets a value only when the text reads as an integer; the test of the range comes
                // after the conversion in the same condition, so it does not run on a failed one.
                int level = -1;
                // An empty string tells CLI11 that the value is accepted; other text is the error
                // message. So "auto", "0" and "255" pass, while "256", "-1" and "dark" are refused
                // with the message below.
                if (value == "auto" ||
                    (CLI::detail::lexical_cast(value, level) && level >= 0 && level <= 255))
                    return std::string();
                return "\"" + value + "\" is neither a level from 0 to 255 nor auto";
            },
            ""))
        ->type_name("N|auto")
        ->group(group);
}

// For encode and convert, which can be asked for a single page. Pages count from 1, so --page 0 is
// a usage error rather than the first page.
void addInputOptions(CLI::App* command, CommandLine& c) {
    addThreshold(command, c);
    const char* group = "Input options";
    command->add_option("--page", c.page, "The page of a multi-page TIFF, PBM or PDF, from 1")
        ->check(within(1u, 65535u))
        ->type_name("N")
        ->group(group);
}

// For decode, convert and split. Neither option looks at the output format here, so --grey with
// TIFF output passes the parser; the match of option and format has to be judged after it.
void addOutputOptions(CLI::App* command, CommandLine& c) {
    const char* group = "Output options";
    command->add_option("--compression", c.compression, "TIFF compression; g4 by default")
        ->check(oneOf({"none", "g4", "lzw", "deflate"}))
        ->type_name("none|g4|lzw|deflate")
        ->group(group);
    command
        ->add_flag("--grey", c.grey,
                   "PNG: 1-bit greyscale (0 black, 1 white) rather than a palette in the "
                   "file's polarity")
        ->group(group);
}

// Shared by the range test in resolutionFromText and the message in addDpi, so that the message
// names the limits really applied. They hold for each axis by itself.
constexpr unsigned kLeastDpi = 1;
constexpr unsigned kMostDpi = 100000;
// Limits --jobs in both convert and join, and also the default that buildApp takes from the
// machine.
constexpr unsigned kMostJobs = 256;

// "300" for both axes, or "204x98": across, then down.
std::optional<Resolution> resolutionFromText(std::string_view text) {
    // Takes plain decimals such as 72.5. The fixed format allows no exponent, and from_chars skips
    // no leading space and takes no plus sign, so "3e2", " 300" and "+300" are all refused. It
    // also ignores the locale: the decimal sign is a point everywhere.
    const auto number = [](std::string_view digits) -> std::optional<double> {
        double value = 0;
        const char* end = digits.data() + digits.size();
        const auto [stop, error] =
            std::from_chars(digits.data(), end, value, std::chars_format::fixed);
        // Stopping before the end means that something follows the number, as in "300dpi". The
        // range is written as a negation on purpose: from_chars can read "nan", for which each
        // comparison is false, and the negation makes that a refusal, where testing value <
        // kLeastDpi or value > kMostDpi would let it through.
        if (error != std::errc() || stop != end || !(value >= kLeastDpi && value <= kMostDpi))
            return std::nullopt;
        return value;
    };
    // Without an x this is npos, and substr(0, npos) is then the whole text, so "300" needs no
    // branch of its own for the first number.
    const std::size_t by = text.find('x');
    const std::optional<double> x = number(text.substr(0, by));
    // For "204x98", by is 3, x is 204 and y is 98. With "300x" the second part is empty, which
    // substr allows and number refuses. With "1x2x3" the second part is "2x3", where the number
    // stops at the x, so that is refused too.
    const std::optional<double> y = by == std::string_view::npos ? x : number(text.substr(by + 1));
    if (!x || !y) return std::nullopt;
    return Resolution{*x, *y};
}

// The caller supplies the text since the meaning differs: decode records the resolution in its
// output, while convert, join and split use it for inputs or pages that record none.
void addDpi(CLI::App* command, CommandLine& c, const char* text) {
    // Runs the same parser as the callback below and throws its result away. What passes here is
    // therefore sure to parse again there.
    const CLI::Validator resolution(
        [](std::string& value) {
            return resolutionFromText(value)
                       ? std::string()
                       : "\"" + value +
                             "\" is not a resolution: give N, or XxY across and down (204x98), "
                             "in pixels per inch from " +
                             std::to_string(kLeastDpi) + " to " + std::to_string(kMostDpi);
        },
        "");
    // CLI11 runs the check before the callback, and a refused value ends the parse, so the
    // optional dereferenced here holds a value. Dropping the check would make a bad --dpi
    // undefined behaviour. The callback holds c by reference and runs during the parse, long after
    // this function has returned. Without --dpi it does not run and c.dpi stays as it was.
    command
        ->add_option_function<std::string>(
            "--dpi", [&c](const std::string& value) { c.dpi = *resolutionFromText(value); },
            std::string(text) + "; XxY gives each axis its own (a fax's 204x98)")
        ->check(resolution)
        ->type_name("X[xY]");
}

void addForce(CLI::App* command, CommandLine& c) {
    command->add_flag("--force", c.force, "Replace outputs that exist");
}

// Goes with --force on the commands that write files. The flag is phrased as the exception, so a
// CommandLine whose noSync is false asks for the syncs.
void addNoSync(CLI::App* command, CommandLine& c) {
    command->add_flag("--no-sync", c.noSync,
                      "Speed over durability: do not sync outputs to the disk, so that after a "
                      "crash or a power failure an output reported done may be missing or empty");
}

// For decode, encode and convert. join has --skip-bad instead, which drops a whole page rather
// than filling it with white.
void addKeepPartial(CLI::App* command, CommandLine& c) {
    command->add_flag("--keep-partial", c.keepPartial,
                      "When the input is damaged or ends early: keep the rows read, the rest "
                      "white, rather than write nothing (the exit status is 1 all the same)");
}

}  // namespace

// Options are bound to c's fields by reference, so c must stay where it is until parsing is over.
// The subcommand pointers put into c belong to the returned app and dangle once it is destroyed.
// The two vectors of options in c grow with each call, so a CommandLine goes with one app.
std::unique_ptr<CLI::App> buildApp(CommandLine& c) {
    auto app = std::make_unique<CLI::App>(
        "quib reads and writes QUIB images, a compressed bi-level (1 bit per pixel) "
        "document-image format, converts them from and to PBM, PNG and TIFF, and joins pages "
        "into PDF and multi-page TIFF documents, searchable with OCR; check and compare "
        "prove that files are whole and that a migration kept every pixel.",
        "quib");
    // Called for --version alone (version.cpp), which loads the PDF and OCR
    // module to name the libraries it runs with.
    app->set_version_flag("--version", versionText, "Print the version and exit");
    // Exactly one command, which has two effects. Several commands can share a field, such as
    // c.files or c.output, because no two of them run together. And once help is taken, the limit
    // is reached, so that in "quib help info" the word info is read as help's COMMAND and not as a
    // second subcommand.
    app->require_subcommand(1);
    app->footer(kMainFooter);
    // Must come before the first add_subcommand: CLI11 gives a subcommand its parent's formatter
    // when it is created, so those made earlier would keep the default layout. The footer is
    // passed on in the same way, which is why each command below sets its own; one that did not
    // would show kMainFooter.
    auto formatter = std::make_shared<WrappingFormatter>();
    formatter->column_width(30);
    app->formatter(formatter);

    c.info = app->add_subcommand("info", "Describe QUIB files from their headers, one line each");
    // The empty type name, here and on the other positionals, keeps CLI11 from printing a type
    // such as TEXT after the argument's name.
    c.info->add_option("FILE", c.files, "QUIB files; - reads standard input")
        ->required()
        ->type_name("");
    c.info->add_flag("--json", c.json, "Print a JSON array with an object per file");
    c.info->footer(kInfoFooter);

    c.decode = app->add_subcommand("decode", "Decode a QUIB file to PBM, PNG or TIFF");
    c.decode->add_option("IN", c.input, "QUIB file; - reads standard input")
        ->required()
        ->type_name("");
    c.decode->add_option("OUT", c.output, "Image to write; - writes standard output")
        ->required()
        ->type_name("");
    // Both "tiff" and "tif" are accepted, though the help shows just the first. The field receives
    // the word as typed, so code that reads c.format has to know both spellings; the same holds
    // for c.to.
    c.decode
        ->add_option("--format", c.format,
                     "Output format: pbm, png or tiff; by default told by OUT's extension")
        ->check(oneOf({"pbm", "png", "tiff", "tif"}))
        ->type_name("pbm|png|tiff");
    addForce(c.decode, c);
    addNoSync(c.decode, c);
    addKeepPartial(c.decode, c);
    addDpi(c.decode, c, "Resolution to record in PNG and TIFF output, in pixels per inch");
    addOutputOptions(c.decode, c);
    c.decode->footer(kDecodeFooter);

    c.encode = app->add_subcommand("encode", "Encode a PBM, PNG or TIFF image to QUIB");
    c.encode->add_option("IN", c.input, "PBM, PNG or TIFF image; - reads standard input")
        ->required()
        ->type_name("");
    c.encode->add_option("OUT", c.output, "QUIB file to write; - writes standard output")
        ->required()
        ->type_name("");
    addForce(c.encode, c);
    addNoSync(c.encode, c);
    addKeepPartial(c.encode, c);
    addEncoderOptions(c.encode, c);
    addInputOptions(c.encode, c);
    c.encode->footer(kEncodeFooter);

    c.convert = app->add_subcommand("convert", "Convert many files at once, on all cores");
    c.convert->add_option("FILES", c.files, "Files, and folders of files, to convert")
        ->required()
        ->type_name("");
    c.convert->add_option("--to", c.to, "Format of the outputs: png, pbm, tiff or quib")
        ->required()
        ->check(oneOf({"pbm", "png", "tiff", "tif", "quib"}))
        ->type_name("png|pbm|tiff|quib");
    // The folder is an option here, while split takes it as a positional, because FILES can hold
    // any number of names and the last of them could not be told from a folder to write to.
    c.convert->add_option("--out", c.outDir, "Folder of the outputs, made when missing")
        ->required()
        ->type_name("DIR");
    // The range check on --jobs applies to typed values, not to the default, so the default is
    // capped here: 384 cores give 256. This assignment replaces what c.jobs held and serves join's
    // --jobs as well, so it must stay even if convert's option goes.
    c.jobs = std::min(defaultJobs(), kMostJobs);
    c.convert
        ->add_option("-j,--jobs", c.jobs,
                     "Files converted at a time; by default the number of cores this process "
                     "may run on (its CPU affinity)")
        ->check(within(1u, kMostJobs))
        ->type_name("N");
    addForce(c.convert, c);
    addNoSync(c.convert, c);
    addKeepPartial(c.convert, c);
    addDpi(c.convert, c,
           "Resolution, in pixels per inch, of inputs that record none, for PNG and TIFF output");
    addEncoderOptions(c.convert, c);
    addInputOptions(c.convert, c);
    addOutputOptions(c.convert, c);
    c.convert->footer(kConvertFooter);

    c.join = app->add_subcommand("join", "Join pages into one PDF or multi-page TIFF");
    // OUT has to be declared before FILES: CLI11 fills positionals in the order they were added,
    // so "join book.pdf a.tif b.tif" puts book.pdf in c.output and the other two, in their order,
    // in c.files. That order is the page order.
    c.join->add_option("OUT", c.output, "Document to write; - writes standard output")
        ->required()
        ->type_name("");
    c.join->add_option("FILES", c.files, "QUIB, PBM, PNG, TIFF and PDF files, in page order")
        ->required()
        ->type_name("");
    c.join
        ->add_option("--format", c.format,
                     "Document format: pdf or tiff; by default told by OUT's extension")
        ->check(oneOf({"pdf", "tiff", "tif"}))
        ->type_name("pdf|tiff");
    addForce(c.join, c);
    addNoSync(c.join, c);
    addDpi(c.join, c, "Resolution, in pixels per inch, of inputs that record none (default: 300)");
    c.join->add_option("--title", c.title, "PDF: the document's title")->type_name("TEXT");
    c.join->add_option("--author", c.author, "PDF: the document's author")->type_name("TEXT");
    c.join->add_option("--subject", c.subject, "PDF: what the document is about")
        ->type_name("TEXT");
    c.join->add_option("--keywords", c.keywords, "PDF: the document's keywords")->type_name("TEXT");
    c.join->add_flag("--ocr", c.ocr,
                     "PDF: recognise the text of each page with Tesseract and lay it over the "
                     "page, invisible, to find and copy");
    // With --no-pdfa this makes three cases that one bool could not hold: asked for, turned off,
    // or neither, when --ocr decides. Both flags together pass the parser.
    c.join->add_flag("--pdfa", c.pdfa,
                     "PDF: write PDF/A-2b, for archives (the default with --ocr): XMP metadata "
                     "and a grey output intent");
    c.join->add_flag("--no-pdfa", c.noPdfa, "PDF: with --ocr, a plain PDF rather than PDF/A-2b");
    // Has no check, because which languages can be used depends on the data installed on the
    // machine. A misspelt one gets through the parser and comes to light when OCR needs it.
    c.join
        ->add_option("--lang", c.lang,
                     "Tesseract's languages for --ocr: eng, deu, eng+deu, ... (default: eng)")
        ->type_name("LANG");
    // Binds the field that convert's option uses. When not given, the value is the capped default
    // set above.
    c.join
        ->add_option("-j,--jobs", c.jobs,
                     "--ocr: pages recognised at a time; by default the CPUs quib may run on")
        ->check(within(1u, kMostJobs))
        ->type_name("N");
    c.join->add_flag("--skip-bad", c.skipBad,
                     "Leave out the pages that cannot be read, list them, and write the rest");
    addThreshold(c.join, c);
    c.join->footer(kJoinFooter);

    c.split = app->add_subcommand("split", "Write each page of a TIFF or PDF as a file");
    c.split
        ->add_option("IN", c.input, "Multi-page TIFF, or PDF made by join; - reads standard input")
        ->required()
        ->type_name("");
    c.split->add_option("OUTDIR", c.outDir, "Folder of the pages, made when missing")
        ->required()
        ->type_name("");
    // Not required, unlike convert's --to. Nothing is assigned when it is left out, so the default
    // of quib told in the text rests on what c.to holds before the parse.
    c.split->add_option("--to", c.to, "Format of the pages: quib (the default), png, pbm or tiff")
        ->check(oneOf({"pbm", "png", "tiff", "tif", "quib"}))
        ->type_name("quib|png|pbm|tiff");
    addForce(c.split, c);
    addNoSync(c.split, c);
    addDpi(c.split, c,
           "Resolution, in pixels per inch, of pages that record none, for PNG and TIFF output");
    addEncoderOptions(c.split, c);
    addThreshold(c.split, c);
    addOutputOptions(c.split, c);
    c.split->footer(kSplitFooter);

    c.check = app->add_subcommand("check", "Decode QUIB files to their end and say what is wrong");
    // Not required, unlike info's FILE, because --manifest can supply the list of files instead.
    // Code that runs after the parse must therefore expect c.files to be empty.
    c.check->add_option("FILE", c.files, "QUIB files; - reads standard input")->type_name("");
    c.check->add_flag("--json", c.json,
                      "Print a JSON array with an object per file, with its pixels' digest");
    c.check
        ->add_option("--manifest", c.manifest,
                     "Check the files against the digests of an earlier check --json output")
        ->type_name("FILE");
    c.check->footer(kCheckFooter);

    c.compare = app->add_subcommand("compare", "Whether two images hold the same pixels");
    // Two fields of their own rather than c.files make the parser enforce the count: one file
    // alone is an error because both are required, and a third has no positional left to go to.
    c.compare->add_option("A", c.first, "Image or document")->required()->type_name("");
    c.compare->add_option("B", c.second, "Image or document")->required()->type_name("");
    c.compare->footer(kCompareFooter);

    c.help = app->add_subcommand("help", "Show the help of a command, or the manual page");
    // Optional, so a bare "quib help" and "quib help --man" both parse. The names are listed by
    // hand, in the text and in the check: a new subcommand has to be added to both, or help
    // refuses it as a topic.
    c.help
        ->add_option("COMMAND", c.helpTopic,
                     "info, decode, encode, convert, join, split, check, "
                     "compare or help")
        ->check(oneOf(
            {"info", "decode", "encode", "convert", "join", "split", "check", "compare", "help"}))
        ->type_name("");
    c.help->add_flag("--man", c.man, "Write the manual page (roff) to standard output");
    c.help->footer(kHelpFooter);
    return app;
}

}  // namespace quib::cli
