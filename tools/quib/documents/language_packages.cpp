/*
 * Turns a Tesseract language or script name into the name of the Debian package that holds its
 * data. A name starting with script/ is looked up among the scripts, any other among the
 * languages, and neither search falls back on the other. Only names in the tables give a package,
 * so the caller never gets one made up from an unknown code.
 */
#include "documents/language_packages.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace quib::cli {

namespace {

// Debian 12's tesseract-ocr-* packages (apt-cache search tesseract-ocr-): the
// package of a language is tesseract-ocr- and its code, "_" written "-".
constexpr std::string_view kLanguages[] = {
    "afr",          "amh",     "ara",          "asm",      "aze",     "aze_cyrl", "bel", "ben",
    "bod",          "bos",     "bre",          "bul",      "cat",     "ceb",      "ces", "chi_sim",
    "chi_sim_vert", "chi_tra", "chi_tra_vert", "chr",      "cos",     "cym",      "dan", "deu",
    "div",          "dzo",     "ell",          "eng",      "enm",     "epo",      "est", "eus",
    "fao",          "fas",     "fil",          "fin",      "fra",     "frk",      "frm", "fry",
    "gla",          "gle",     "glg",          "grc",      "guj",     "hat",      "heb", "hin",
    "hrv",          "hun",     "hye",          "iku",      "ind",     "isl",      "ita", "ita_old",
    "jav",          "jpn",     "jpn_vert",     "kan",      "kat",     "kat_old",  "kaz", "khm",
    "kir",          "kmr",     "kor",          "kor_vert", "lao",     "lat",      "lav", "lit",
    "ltz",          "mal",     "mar",          "mkd",      "mlt",     "mon",      "mri", "msa",
    "mya",          "nep",     "nld",          "nor",      "oci",     "ori",      "osd", "pan",
    "pol",          "por",     "pus",          "que",      "ron",     "rus",      "san", "sin",
    "slk",          "slv",     "snd",          "spa",      "spa_old", "sqi",      "srp", "srp_latn",
    "sun",          "swa",     "swe",          "syr",      "tam",     "tat",      "tel", "tgk",
    "tha",          "tir",     "ton",          "tur",      "uig",     "ukr",      "urd", "uzb",
    "uzb_cyrl",     "vie",     "yid",          "yor",
};

// Scripts: Tesseract's name, and the ISO 15924 code Debian names the package for.
constexpr std::pair<std::string_view, std::string_view> kScripts[] = {
    {"Arabic", "arab"},
    {"Armenian", "armn"},
    {"Bengali", "beng"},
    {"Canadian_Aboriginal", "cans"},
    {"Cherokee", "cher"},
    {"Cyrillic", "cyrl"},
    {"Devanagari", "deva"},
    {"Ethiopic", "ethi"},
    {"Fraktur", "frak"},
    {"Georgian", "geor"},
    {"Greek", "grek"},
    {"Gujarati", "gujr"},
    {"Gurmukhi", "guru"},
    {"Hangul", "hang"},
    {"Hangul_vert", "hang-vert"},
    {"HanS", "hans"},
    {"HanS_vert", "hans-vert"},
    {"HanT", "hant"},
    {"HanT_vert", "hant-vert"},
    {"Hebrew", "hebr"},
    {"Japanese", "jpan"},
    {"Japanese_vert", "jpan-vert"},
    {"Kannada", "knda"},
    {"Khmer", "khmr"},
    {"Lao", "laoo"},
    {"Latin", "latn"},
    {"Malayalam", "mlym"},
    {"Myanmar", "mymr"},
    {"Oriya", "orya"},
    {"Sinhala", "sinh"},
    {"Syriac", "syrc"},
    {"Tamil", "taml"},
    {"Telugu", "telu"},
    {"Thaana", "thaa"},
    {"Thai", "thai"},
    {"Tibetan", "tibt"},
    {"Vietnamese", "viet"},
};

// Ends in a hyphen, so a language's code can follow directly. It also holds no underscore, which
// matters for the replacement at the end of debianPackageOf.
constexpr std::string_view kPackagePrefix = "tesseract-ocr-";
constexpr std::string_view kScriptPrefix = "script/";

}  // namespace

// Takes one code at a time: a joined list such as deu+eng matches no entry and gives nothing. The
// comparison is exact, so "Deu" is not found either.
std::optional<std::string> debianPackageOf(const std::string& code) {
    // A view makes the prefix test and the cut below free of copies. It refers to code's
    // characters, and code outlives it.
    const std::string_view name = code;
    // substr shortens the count to what is there, so a name shorter than the prefix, such as
    // "eng", is compared whole and simply differs.
    if (name.substr(0, kScriptPrefix.size()) == kScriptPrefix) {
        const std::string_view script = name.substr(kScriptPrefix.size());
        // Scripts need a table of pairs, since the package's part cannot be worked out from the
        // name: script/Khmer gives tesseract-ocr-script-khmr, and script/HanS_vert gives
        // tesseract-ocr-script-hans-vert.
        for (const auto& [tesseract, debian] : kScripts) {
            if (script == tesseract)
                return std::string(kPackagePrefix) + "script-" + std::string(debian);
        }
        // Returns here so that an unknown script is not searched for among the languages. A bare
        // "script/" leaves an empty name, which matches no entry and ends here too.
        return std::nullopt;
    }
    // The search uses the code as Tesseract writes it, with underscores, so it has to come before
    // they are replaced.
    if (std::find(std::begin(kLanguages), std::end(kLanguages), name) == std::end(kLanguages))
        return std::nullopt;
    std::string package = std::string(kPackagePrefix) + code;
    // Starts behind the prefix, at the code's first character: chi_sim_vert gives
    // tesseract-ocr-chi-sim-vert, while a code without an underscore, such as deu, stays as it is.
    std::replace(package.begin() + static_cast<std::ptrdiff_t>(kPackagePrefix.size()),
                 package.end(), '_', '-');
    return package;
}

}  // namespace quib::cli
