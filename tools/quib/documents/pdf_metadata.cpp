/*
 * Decodes UTF-8 into code points and decides from the result whether a text can be a metadata
 * field. The check decodes first, then refuses on the first ground it meets: bad UTF-8, a
 * character XML excludes, or too great a length in UTF-16. No state is kept between calls.
 */
#include "documents/pdf_metadata.hpp"

namespace quib::cli {

namespace {

// PDF/A's longest string, in bytes: 16383 UTF-16 units after the byte order mark.
constexpr std::size_t kLongestPdfString = 32767;

}  // namespace

std::u32string codePoints(const std::string& utf8, std::size_t* invalid) {
    // The least code point of each length, below which the form is overlong.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = c < 0x80           ? 1
                                   : (c >> 5) == 0x6  ? 2
                                   : (c >> 4) == 0xE  ? 3
                                   : (c >> 3) == 0x1E ? 4
                                                      : 0;
        // Keeps the payload bits of the lead byte; each continuation byte then adds six. E2 82 AC
        // has length 3, so E2 & 0F gives 2, then 0x82, then 0x20AC.
        char32_t code = length == 1 ? c : c & (0x7F >> length);
        bool valid = length != 0 && i + length <= utf8.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        valid =
            valid && code >= kLeast[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (!valid && invalid != nullptr) ++*invalid;
        out += valid ? code : U'\uFFFD';
        // After a bad sequence only one byte is skipped, so a valid character inside it survives:
        // E2 41 gives U+FFFD, then "A".
        i += valid ? length : 1;
    }
    return out;
}

std::string unfitForMetadata(const std::string& utf8) {
    std::size_t invalid = 0;
    const std::u32string text = codePoints(utf8, &invalid);
    if (invalid != 0) return "is not UTF-8";
    std::size_t bytes = 2;
    for (const char32_t c : text) {
        // XML's characters: no other control, nor U+FFFE or U+FFFF.
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF)
            return "holds a control character, which XMP metadata cannot hold";
        // A code point from U+10000 up takes a surrogate pair in UTF-16, hence four bytes.
        bytes += c >= 0x10000 ? 4 : 2;
    }
    if (bytes > kLongestPdfString)
        return "is longer than a PDF/A string may be (" + std::to_string(kLongestPdfString) +
               " bytes in UTF-16)";
    return "";
}

}  // namespace quib::cli
