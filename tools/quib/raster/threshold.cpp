/*
 * Turns rows of grey levels into packed ink bits, with a threshold that is given, fixed at 128 for
 * two-level pages, or computed from a histogram. For the computed one, count() must have seen the
 * whole page before settle() picks the level that toInk() then compares against.
 */
#include "raster/threshold.hpp"

#include <algorithm>

#include "files/failure.hpp"
#include "raster/raster.hpp"

namespace quib::cli {

int otsuThreshold(const std::array<std::uint64_t, 256>& histogram) {
    double total = 0, sum = 0;
    for (int level = 0; level < 256; ++level) {
        total += static_cast<double>(histogram[level]);
        sum += static_cast<double>(histogram[level]) * level;
    }
    // For each t, the weight and sum of the levels below it.
    double below = 0, sumBelow = 0, best = -1;
    // Ends of the run of equally good t. With only levels 0 and 255 present, t from 1 to 255 all
    // tie, so the result is (1 + 255 + 1) / 2 = 128. A one-level or empty histogram never passes
    // the zero check below and keeps 128 too.
    int first = 128, last = 128;
    for (int t = 1; t < 256; ++t) {
        below += static_cast<double>(histogram[t - 1]);
        sumBelow += static_cast<double>(histogram[t - 1]) * (t - 1);
        const double above = total - below;
        if (below == 0 || above == 0) continue;
        const double difference = sumBelow / below - (sum - sumBelow) / above;
        // Left undivided by the square of the total, a constant factor that cannot move the
        // maximum.
        const double between = below * above * difference * difference;
        // Relative tolerance: sums in another order give the same variance.
        if (between > best * (1 + 1e-12)) {
            best = between;
            first = last = t;
        } else if (between >= best * (1 - 1e-12)) {
            last = t;
        }
    }
    return (first + last + 1) / 2;
}

Binarizer::Binarizer(Threshold threshold, std::string name, std::string what)
    : threshold_(threshold), name_(std::move(name)), what_(std::move(what)) {}

void Binarizer::count(const std::uint8_t* levels, std::uint32_t width, std::uint32_t first,
                      std::uint32_t step) {
    for (std::uint32_t x = first; x < width; x += step) ++histogram_[levels[x]];
}

void Binarizer::settle() {
    threshold_.level = otsuThreshold(histogram_);
    // Makes counting() false, which tells the reader to start its second pass.
    settled_ = true;
}

void Binarizer::toInk(const std::uint8_t* levels, std::uint8_t* ink, std::uint32_t width,
                      std::uint32_t row) const {
    int threshold = threshold_.level;
    if (threshold_.kind == Threshold::Kind::bilevel) {
        const std::uint8_t* grey = std::find_if(
            levels, levels + width, [](std::uint8_t level) { return level != 0 && level != 255; });
        if (grey != levels + width) {
            throw fileFailure(name_, what_ + " is not bi-level: row " + std::to_string(row) +
                                         " has grey at column " + std::to_string(grey - levels) +
                                         "; --threshold N (0 to 255: darker pixels become "
                                         "black) or --threshold auto makes it so");
        }
        // Only 0 and 255 remain here, so any value from 1 to 255 would split them alike.
        threshold = 128;
    }
    // Eight levels to a byte, which the compiler does many bytes at a time.
    const std::uint32_t whole = width / 8;
    for (std::uint32_t i = 0; i < whole; ++i) {
        const std::uint8_t* eight = levels + std::size_t{i} * 8;
        unsigned byte = 0;
        for (int k = 0; k < 8; ++k) byte = (byte << 1) | (eight[k] < threshold ? 1u : 0u);
        ink[i] = static_cast<std::uint8_t>(byte);
    }
    if (const std::uint32_t rest = width % 8; rest != 0) {
        unsigned byte = 0;
        for (std::uint32_t k = 0; k < rest; ++k)
            byte = (byte << 1) | (levels[std::size_t{whole} * 8 + k] < threshold ? 1u : 0u);
        // Moves the leftover pixels to the high bits and zeroes the padding: at width 10, two
        // pixels are shifted left by 6.
        ink[whole] = static_cast<std::uint8_t>(byte << (8 - rest));
    }
}

}  // namespace quib::cli
