// Binary PBM (P4) files read into a quib::Bitmap: 1 bits are black, the rows
// as the file has them (bits past the width included).
#pragma once

#include <string>

#include "quib/quib.hpp"

namespace quib::test {

// Gives an empty string, or what went wrong, naming the path.
std::string loadPbm(const std::string& path, quib::Bitmap& out);

inline bool readPbm(const std::string& path, quib::Bitmap& out) {
    return loadPbm(path, out).empty();
}

}  // namespace quib::test
