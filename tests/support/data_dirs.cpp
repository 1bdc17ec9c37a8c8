/*
 * Resolves the test data folders from the environment or the build's value, and lists or names
 * files in them. vectorsDir and corpusDir keep their path in a function-local static, so a change
 * of the environment after the first call has no effect. A missing folder or an empty corpus ends
 * the whole process with status 2 instead of failing one test.
 */
#include "data_dirs.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quib::test {

namespace {

[[noreturn]] void missing(const char* variable, const std::string& path, const char* from,
                          const char* what) {
    std::fprintf(stderr, "quib tests: %s is %s (%s), which is not a folder; point %s at the %s\n",
                 variable, path.c_str(), from, variable, what);
    std::exit(2);
}

std::string dataDir(const char* variable, const char* built, const char* what) {
    const char* set = std::getenv(variable);
    // A variable set to nothing counts as unset.
    const std::string path = set != nullptr && *set != '\0' ? set : built;
    std::error_code ec;
    // With an error_code this returns false instead of throwing, so a path that cannot be examined
    // is also reported by missing().
    if (!std::filesystem::is_directory(path, ec)) {
        missing(variable, path,
                set != nullptr && *set != '\0' ? "from the environment" : "from the build", what);
    }
    return path;
}

}  // namespace

const std::string& vectorsDir() {
    static const std::string dir =
        dataDir("QUIB_VECTORS_DIR", QUIB_VECTORS_DIR_BUILT, "conformance vectors");
    return dir;
}

const std::string& corpusDir() {
    static const std::string dir =
        dataDir("QUIB_CORPUS_DIR", QUIB_CORPUS_DIR_BUILT, "corpus of PBM pages");
    return dir;
}

std::string vectorPath(const std::string& name) {
    return vectorsDir() + "/" + name;
}

std::vector<std::string> corpusPages() {
    std::vector<std::string> pages;
    for (const auto& entry : std::filesystem::directory_iterator(corpusDir())) {
        if (entry.path().extension() == ".pbm") pages.push_back(entry.path().string());
    }
    if (pages.empty()) {
        std::fprintf(stderr, "quib tests: QUIB_CORPUS_DIR is %s, which holds no .pbm page\n",
                     corpusDir().c_str());
        std::exit(2);
    }
    // Directory iteration has no specified order; sorting keeps the page order stable between
    // runs.
    std::sort(pages.begin(), pages.end());
    return pages;
}

}  // namespace quib::test
