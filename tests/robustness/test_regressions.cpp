// Every input that a fuzz target once broke the filter with, kept in
// tests/regressions/ under the name of its fault, replayed with the targets'
// own checks: through fltLoad as the fltLoad target reads it (file, then the
// LoadInfo tail; fuzz/host_checks.hpp) and through fltInfo. Some of these
// fail only under a sanitizer: runlength-word-load-at-row-end was an
// oversized shift that x86 gets right by chance (see
// Limits.RunsToTheEndOfTheRowEndAtTheWidth).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files.hpp"
#include "fuzz/host_checks.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> regressionInputs() {
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(QUIB_REGRESSIONS_DIR)) {
        if (entry.is_regular_file() && entry.path().extension() == ".bin") {
            inputs.push_back(entry.path());
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

class Regression : public ::testing::TestWithParam<fs::path> {};

TEST_P(Regression, DecodesAsAHostExpects) {
    const std::vector<std::uint8_t> input = quib::test::readAll(GetParam().string());
    ASSERT_FALSE(input.empty());
    EXPECT_EQ(quib::fuzz::checkLoadInput(input.data(), input.size()), "");
    EXPECT_EQ(quib::fuzz::checkInfoInput(input.data(), input.size()), "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, Regression, ::testing::ValuesIn(regressionInputs()),
                         [](const ::testing::TestParamInfo<fs::path>& param) {
                             std::string name = param.param.stem().string();
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

}  // namespace
