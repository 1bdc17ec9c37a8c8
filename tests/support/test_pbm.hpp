// A binary PBM (P4) reader for tests: 1 bits are black.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>

#include "quib/quib.hpp"

namespace quibtest {

inline bool readPbm(const std::string& path, quib::Bitmap& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    unsigned w = 0, h = 0;
    char magic[3] = {};
    auto skip = [&] {
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            if (c == '#') {
                while ((c = std::fgetc(f)) != EOF && c != '\n') {
                }
            } else if (!std::isspace(c)) {
                std::ungetc(c, f);
                return;
            }
        }
    };
    bool ok = std::fread(magic, 1, 2, f) == 2 && magic[0] == 'P' && magic[1] == '4';
    skip();
    ok = ok && std::fscanf(f, "%u", &w) == 1;
    skip();
    ok = ok && std::fscanf(f, "%u", &h) == 1;
    ok = ok && std::fgetc(f) != EOF;  // the single white space before the bits
    if (ok) {
        out = quib::Bitmap(w, h);
        ok = std::fread(out.bits.data(), 1, out.bits.size(), f) == out.bits.size();
    }
    std::fclose(f);
    return ok;
}

}  // namespace quibtest
