// What a PDF says of itself: its document information, and whether it is
// PDF/A-2b. Built into the executable, which checks the options with it, and
// called by the PDF module, which writes the same text to the document
// information dictionary and to XMP.
#pragma once

#include <cstdint>
#include <string>

namespace quib::cli {

struct PdfMetadata {
    // UTF-8; an empty one is left out.
    std::string title, author, subject, keywords;
    // CreationDate and ModDate, in seconds since 1970 (UTC), within
    // kLatestPdfDate.
    std::int64_t created = 0;
    // PDF/A-2b: XMP metadata, an output intent, pages of PDF/A's sizes.
    bool pdfa = false;
};

// 9999-12-31 23:59:59 UTC: a PDF date has four digits of year.
inline constexpr std::int64_t kLatestPdfDate = 253402300799;

// UTF-8 as code points. A byte that does not begin a UTF-8 sequence of a
// code point (an overlong form, a surrogate or a code above U+10FFFF does
// not) becomes U+FFFD, and is counted in *invalid when given.
std::u32string codePoints(const std::string& utf8, std::size_t* invalid = nullptr);

// Why text cannot be a field of the document information ("is not UTF-8",
// "holds a control character, which XMP cannot", too long for a PDF/A
// string), or "" when it can.
std::string unfitForMetadata(const std::string& utf8);

}  // namespace quib::cli
