// Writes the seed corpora of the fuzz targets: the conformance vectors, and
// small pages of our own encoder cut from the document corpus.
//   quib_fuzz_seeds VECTORS_DIR CORPUS_DIR OUT_DIR
// OUT_DIR/<target>/ gets one file per seed; existing files are overwritten.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files.hpp"
#include "quib/quib.hpp"
#include "test_pbm.hpp"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

void writeSeed(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes withTail(Bytes file, std::uint8_t palette, std::uint8_t bytesPerLine, std::uint8_t target,
               std::uint8_t host) {
    file.insert(file.end(), {palette, bytesPerLine, target, host});
    return file;
}

quib::Bitmap crop(const quib::Bitmap& page, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                  std::uint32_t h) {
    quib::Bitmap out(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            if (page.pixel(x0 + x, y0 + y) != 0) {
                out.row(y)[x / 8] =
                    static_cast<std::uint8_t>(out.row(y)[x / 8] | (0x80 >> (x % 8)));
            }
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: quib_fuzz_seeds VECTORS_DIR CORPUS_DIR OUT_DIR\n");
        return 2;
    }
    const fs::path vectors = argv[1], corpus = argv[2], out = argv[3];
    int seeds = 0;
    for (const auto& entry : fs::directory_iterator(vectors)) {
        if (entry.path().extension() != ".quib") continue;
        const std::string name = entry.path().stem().string();
        const Bytes file = quib::test::readAll(entry.path().string());
        writeSeed(out / "fuzz_info", name, file);
        writeSeed(out / "fuzz_api_decode", name, file);
        // The usual host, then one that reads in short pieces with a smaller
        // target bitmap and a palette of 16.
        writeSeed(out / "fuzz_load", name, withTail(file, 2, 0, 0, 0));
        writeSeed(out / "fuzz_load", name + "-short-reads", withTail(file, 16, 3, 4, 4));
        seeds += 4;
    }

    // Pages of our own encoder: a band from the middle of every corpus page,
    // with and without pair flags.
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".pbm") continue;
        quib::Bitmap page;
        if (!quib::test::readPbm(entry.path().string(), page) || page.width < 64 ||
            page.height < 64)
            continue;
        const std::uint32_t w = std::min<std::uint32_t>(page.width, 640);
        const std::uint32_t h = std::min<std::uint32_t>(page.height, 64);
        const quib::Bitmap band = crop(page, 0, (page.height - h) / 2, w, h);
        for (std::uint16_t pairFlagWord : {std::uint16_t{2}, std::uint16_t{0}}) {
            quib::EncodeOptions options;
            options.pairFlagWord = pairFlagWord;
            Bytes file;
            if (quib::encode(band, options, file)) continue;
            const std::string name =
                entry.path().stem().string() + "-band-pfw" + std::to_string(pairFlagWord);
            writeSeed(out / "fuzz_api_decode", name, file);
            writeSeed(out / "fuzz_load", name, withTail(file, 2, 0, 0, 0));
            seeds += 2;
        }
    }

    // Round-trip inputs (fuzz_round_trip.cpp): a small image of each recipe.
    const Bytes recipes[] = {
        {40, 0, 9, 0x10, 0xF0, 0x0F, 0x55, 0xAA, 0x00, 0xFF, 0x18, 0x3C},
        {0, 2, 30, 0x3C, 3, 200, 17, 1, 1, 90, 255, 4, 60},
        {99, 0, 40, 0x54, 1, 10, 2, 20, 3, 30, 4, 40, 5, 50},
        {16, 16, 2, 0x6E, 0x80, 0x01, 0x12, 0x34},
    };
    int i = 0;
    for (const Bytes& r : recipes) {
        writeSeed(out / "fuzz_round_trip", "recipe-" + std::to_string(i++), r);
        ++seeds;
    }
    std::printf("%d seeds in %s\n", seeds, out.c_str());
    return 0;
}
