/*
 * Reads whole files through stream iterators, in binary mode so that no line ending is translated;
 * an unreadable file and an empty one give the same result.
 */
#include "files.hpp"

#include <fstream>
#include <iterator>

namespace quib::test {

std::vector<std::uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quib::test
