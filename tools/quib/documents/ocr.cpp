/*
 * Recognises the words of a page with one Tesseract instance that lives as long as its Ocr. The
 * constructor loads the languages and checks each by name, so a partial load is a Failure and not
 * a poorer result. words() then hands the page over in Tesseract's polarity, runs the recognition
 * and copies out the text and boxes. It changes both api_ and white_, so one instance serves one
 * thread at a time.
 */
#include "documents/ocr.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "documents/language_packages.hpp"
#include "files/failure.hpp"

namespace quib::cli {

namespace {

std::vector<std::string> languagesOf(const std::string& languages) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from <= languages.size()) {
        // With no '+' left, find gives npos, which min cuts to the size. For "eng+deu" plus is 3,
        // then 7, and from ends at 8, past the size. Empty parts, as in "eng++deu", are dropped.
        const std::size_t plus = std::min(languages.find('+', from), languages.size());
        if (plus > from) out.push_back(languages.substr(from, plus - from));
        from = plus + 1;
    }
    return out;
}

}  // namespace

Ocr::Ocr(const std::string& language) : api_(std::make_unique<tesseract::TessBaseAPI>()) {
    // Tesseract's own complaints stay off the terminal: the failure below says
    // it all. The setting is the process's, set once: instances are made on
    // many threads at a time.
    static std::once_flag quiet;
    std::call_once(quiet, [this] { api_->SetVariable("debug_file", "/dev/null"); });
    // Tesseract goes on without a language it cannot load when it has another.
    const bool initialised = api_->Init(nullptr, language.c_str()) == 0;
    std::vector<std::string> loaded;
    // When Init fails the list stays empty, so each name asked for counts as missing.
    if (initialised) api_->GetLoadedLanguagesAsVector(&loaded);
    std::string packages, unknown;
    for (const std::string& name : languagesOf(language)) {
        if (std::find(loaded.begin(), loaded.end(), name) != loaded.end()) continue;
        const std::optional<std::string> package = debianPackageOf(name);
        std::string& list = package ? packages : unknown;
        if (!list.empty()) list += ' ';
        list += package.value_or(name);
    }
    if (initialised && packages.empty() && unknown.empty()) return;
    // Reached when Init failed and language holds no name, being empty or only '+' signs.
    if (packages.empty() && unknown.empty()) unknown = language;
    const char* data = api_->GetDatapath();
    throw Failure("--lang " + language + ": Tesseract has no data for it" +
                  (data != nullptr ? std::string(" in ") + data : std::string()) +
                  (packages.empty()
                       ? ""
                       : std::string("; install the Debian ") +
                             (packages.find(' ') == std::string::npos ? "package " : "packages ") +
                             packages) +
                  (unknown.empty() ? ""
                                   : "; no Debian package holds " + unknown +
                                         " (Tesseract's codes: eng, deu, chi_sim, script/Latin, "
                                         "...)"));
}

Ocr::~Ocr() {
    if (api_) api_->End();
}

std::vector<OcrWord> Ocr::words(const std::vector<std::uint8_t>& ink, std::uint32_t width,
                                std::uint32_t height, Resolution resolution) {
    white_.resize(ink.size());
    // Whole bytes are turned, so the padding bits at a row's end change too.
    for (std::size_t i = 0; i < ink.size(); ++i) white_[i] = static_cast<std::uint8_t>(~ink[i]);
    const auto stride = static_cast<int>(rowBytes(width));
    // The 0 bytes a pixel stands for one bit a pixel. The image must be set before its resolution,
    // which applies to the image held.
    api_->SetImage(white_.data(), static_cast<int>(width), static_cast<int>(height), 0, stride);
    // Tesseract takes a single resolution: a page of 204 x 196 dpi is given as 196.
    api_->SetSourceResolution(static_cast<int>(std::lround(resolution.y)));
    // Nothing learnt from earlier pages: a page's words are its own, whichever
    // instance recognises it after whichever others.
    api_->ClearAdaptiveClassifier();
    std::vector<OcrWord> words;
    // A failed recognition gives an empty list, as a blank page does.
    if (api_->Recognize(nullptr) != 0) return words;
    const std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
    if (!it) return words;
    constexpr tesseract::PageIteratorLevel kWord = tesseract::RIL_WORD;
    do {
        const std::unique_ptr<const char[]> text(it->GetUTF8Text(kWord));
        OcrWord word;
        // In a do-while, continue goes to the condition, so a skipped word still moves the
        // iterator on.
        if (!text || !it->BoundingBox(kWord, &word.left, &word.top, &word.right, &word.bottom))
            continue;
        word.text = text.get();
        if (word.text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        words.push_back(std::move(word));
    } while (it->Next(kWord));
    return words;
}

std::vector<std::uint8_t> Ocr::glyphlessFont() const {
    const std::filesystem::path path =
        std::filesystem::path(api_->GetDatapath() != nullptr ? api_->GetDatapath() : "") /
        "pdf.ttf";
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> font((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    // An empty font is refused too: PdfWriter takes one to mean no text layer, and then throws at
    // the first page with words.
    if (!in.is_open() || in.bad() || font.empty())
        throw fileFailure(path.string(), "cannot read Tesseract's font for the text layer");
    return font;
}

std::string Ocr::version() {
    return tesseract::TessBaseAPI::Version();
}

}  // namespace quib::cli
