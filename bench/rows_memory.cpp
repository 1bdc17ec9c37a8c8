// quib-bench-rows: the memory a streamed decode needs.
//
//   quib-bench-rows encode PAGE.pbm OUT.quib   our file of a PBM page
//   quib-bench-rows decode FILE.quib           quib::decodeRows into a sink that drops rows
//
// The decode runs in a process of its own that holds nothing but the file, so
// that /usr/bin/time -v shows the decoder's peak resident memory.
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "pbm.hpp"

namespace {

bool readFile(const std::string& path, std::vector<std::uint8_t>& data) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::uint8_t chunk[1 << 16];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + got);
    std::fclose(f);
    return true;
}

int encodePage(const std::string& in, const std::string& out) {
    quibbench::Page page;
    const std::string error = quibbench::readPbm(in, page);
    if (!error.empty()) {
        std::fprintf(stderr, "quib-bench-rows: %s\n", error.c_str());
        return 1;
    }
    const quib::Error e = quib::encodeFile(page.white, quib::EncodeOptions{}, out);
    if (!e.ok()) {
        std::fprintf(stderr, "quib-bench-rows: %s\n", e.message.c_str());
        return 1;
    }
    return 0;
}

int decodeFile(const std::string& path) {
    std::vector<std::uint8_t> data;
    if (!readFile(path, data)) {
        std::fprintf(stderr, "quib-bench-rows: cannot read %s\n", path.c_str());
        return 1;
    }
    std::uint64_t sum = 0;  // keeps the rows observed
    quib::RowSink sink;
    sink.row = [&sum](std::uint32_t, const std::uint8_t* row) { sum += row[0]; };
    std::uint32_t rows = 0;
    const quib::Error e = quib::decodeRows(std::span<const std::uint8_t>(data), sink, &rows);
    if (!e.ok()) {
        std::fprintf(stderr, "quib-bench-rows: %s\n", e.message.c_str());
        return 1;
    }
    std::printf("%u rows from %zu bytes (checksum %llu)\n", rows, data.size(),
                static_cast<unsigned long long>(sum));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "encode" && argc == 4) return encodePage(argv[2], argv[3]);
    if (command == "decode" && argc == 3) return decodeFile(argv[2]);
    std::fprintf(stderr,
                 "usage: quib-bench-rows encode PAGE.pbm OUT.quib | quib-bench-rows decode "
                 "FILE.quib\n");
    return 2;
}
