// quib-bench-decode: wall-clock decode times of QUIB files through the C API,
// from memory into a new image each time, as quib.js's decode gives a new
// array. The native side of the browser viewer's speed ratio (tests/web).
//
//   quib-bench-decode ROUNDS FILE...   prints "NS FILE" a file: the median of ROUNDS decodes
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <quib/quib.h>

namespace {

// One whole decode, handle and all, as the module's decode does it.
bool decodeOnce(const std::vector<char>& file, std::vector<unsigned char>& out,
                std::string& error) {
    quib_decoder* d = quib_decoder_new();
    quib_info info{};
    int code = quib_decoder_set_memory(d, file.data(), file.size());
    if (code == QUIB_OK) code = quib_decoder_info(d, &info);
    if (code == QUIB_OK) {
        out.resize(quib_row_bytes(info.width) * info.height);
        code = quib_decoder_image(d, out.data(), out.size());
    }
    if (code != QUIB_OK) error = quib_decoder_message(d);
    quib_decoder_free(d);
    return code == QUIB_OK;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 2 ? std::atoi(argv[1]) : 0;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: quib-bench-decode ROUNDS FILE...\n");
        return 2;
    }
    std::vector<unsigned char> out;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::vector<char> file((std::istreambuf_iterator<char>(in)), {});
        if (!in || in.bad()) {
            std::fprintf(stderr, "quib-bench-decode: %s: cannot read\n", argv[i]);
            return 1;
        }
        std::vector<double> ns;
        for (int r = 0; r < rounds; ++r) {
            std::string error;
            out.clear();
            out.shrink_to_fit();
            const auto start = std::chrono::steady_clock::now();
            const bool ok = decodeOnce(file, out, error);
            const auto end = std::chrono::steady_clock::now();
            if (!ok) {
                std::fprintf(stderr, "quib-bench-decode: %s: %s\n", argv[i], error.c_str());
                return 1;
            }
            ns.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
        std::nth_element(ns.begin(), ns.begin() + rounds / 2, ns.end());
        std::printf("%.0f %s\n", ns[rounds / 2], argv[i]);
    }
    return 0;
}
