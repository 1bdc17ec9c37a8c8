// Whole files in memory, for fixtures and expectations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quib::test {

// The bytes of the file at path; empty when it cannot be read.
std::vector<std::uint8_t> readAll(const std::string& path);

// The same as text.
std::string readText(const std::string& path);

}  // namespace quib::test
