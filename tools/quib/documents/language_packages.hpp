// Where Debian keeps Tesseract's data: a package for each language and script
// that it ships, named for Tesseract's code.
#pragma once

#include <optional>
#include <string>

namespace quib::cli {

// The Debian package that holds the data for a Tesseract language or script
// code ("chi_sim": tesseract-ocr-chi-sim, "script/Latin":
// tesseract-ocr-script-latn), or nothing when Debian has none.
std::optional<std::string> debianPackageOf(const std::string& code);

}  // namespace quib::cli
