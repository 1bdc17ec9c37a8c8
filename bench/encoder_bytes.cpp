// quib-encoder-bytes: one line per (page, pixel polarity, option set) with the
// size and a 64-bit FNV-1a hash of the encoder's file, so that two builds'
// outputs can be compared byte for byte without keeping the files
// (scripts/check-encoder-bytes.sh builds it against two libraries and diffs).
//
//   quib-encoder-bytes PAGE.pbm...
//
// Uses the C++ API alone, so that it builds against any commit's library.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pbm.hpp"
#include "quib/quib.hpp"

namespace {

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        quib::bench::Page page;
        const std::string error = quib::bench::readPbm(argv[i], page);
        if (!error.empty()) {
            std::fprintf(stderr, "quib-encoder-bytes: %s\n", error.c_str());
            return 1;
        }
        quib::Bitmap black(page.width, page.height);
        std::memcpy(black.bits.data(), page.black.data(), black.bits.size());
        const char* name = std::strrchr(argv[i], '/');
        name = name != nullptr ? name + 1 : argv[i];
        for (const quib::Bitmap* image : {&page.white, &black}) {
            for (const bool whiteFirst : {false, true}) {
                for (const std::uint32_t order : {2u, 0u}) {
                    for (const std::uint16_t pairFlagWord : {0, 1, 2, 65535}) {
                        for (const bool interpolate : {false, true}) {
                            if (interpolate && pairFlagWord < 2) continue;
                            quib::EncodeOptions options;
                            options.whiteFirst = whiteFirst;
                            options.order = order;
                            options.pairFlagWord = pairFlagWord;
                            options.interpolate = interpolate;
                            std::vector<std::uint8_t> file;
                            const quib::Error e = quib::encode(*image, options, file);
                            std::printf(
                                "%s %s white-first=%d order=%u pair-flag-word=%u "
                                "interpolate=%d: ",
                                name, image == &black ? "as-pbm" : "inverted", whiteFirst, order,
                                pairFlagWord, interpolate);
                            if (e.ok()) {
                                std::printf("%zu bytes %016llx\n", file.size(),
                                            static_cast<unsigned long long>(fnv1a(file)));
                            } else {
                                std::printf("error %s\n", e.message.c_str());
                                status = 1;
                            }
                        }
                    }
                }
            }
        }
    }
    return status;
}
