// Finds and loads the PDF and OCR module: QUIB_DOCUMENT_MODULE is its path
// from the executable's folder, the same in the build tree as where it is
// installed, so that an installed tree can move as a whole.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "documents/document_module.hpp"
#include "files/failure.hpp"

namespace quib::cli {

namespace {

std::string modulePath() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw Failure(
            std::string("cannot find quib's PDF and OCR module ") + QUIB_DOCUMENT_MODULE +
            ", which is found from the executable's folder: /proc/self/exe: " + error.message());
    return (self.parent_path() / QUIB_DOCUMENT_MODULE).lexically_normal().string();
}

const DocumentModule& load() {
    const std::string path = modulePath();
    const auto failure = [&](std::string why) {
        return fileFailure(path, "cannot load quib's PDF and OCR module: " + why);
    };
    // Tesseract's threads off: --ocr runs one single-threaded Tesseract per
    // core, and OpenMP's threads on top of those would only contend for the
    // cores. OpenMP reads its limit once, as its library loads, with the module.
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    void* const handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::string why = ::dlerror();
        if (why.rfind(path + ": ", 0) == 0) why.erase(0, path.size() + 2);
        throw failure(why);
    }
    using Entry = const DocumentModule* (*)();
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kDocumentModuleEntry));
    const DocumentModule* const module = entry != nullptr ? entry() : nullptr;
    if (module != nullptr && std::strcmp(module->quibVersion, QUIB_CLI_VERSION) == 0)
        return *module;
    const std::string why = module == nullptr
                                ? std::string("no entry point ") + kDocumentModuleEntry
                                : std::string("it is quib ") + module->quibVersion + "'s, not " +
                                      QUIB_CLI_VERSION + "'s";
    ::dlclose(handle);
    throw failure(why);
}

}  // namespace

const DocumentModule& documents() {
    // Loaded once, by whichever thread comes first; never unloaded.
    static const DocumentModule& module = load();
    return module;
}

}  // namespace quib::cli
