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
    int first = 128, last = 128;
    for (int t = 1; t < 256; ++t) {
        below += static_cast<double>(histogram[t - 1]);
        sumBelow += static_cast<double>(histogram[t - 1]) * (t - 1);
        const double above = total - below;
        if (below == 0 || above == 0) continue;
        const double difference = sumBelow / below - (sum - sumBelow) / above;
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
    settled_ = true;
}

void Binarizer::toInk(const std::uint8_t* levels, std::uint8_t* ink, std::uint32_t width,
                      std::uint32_t row) const {
    std::fill(ink, ink + rowBytes(width), 0);
    if (threshold_.kind == Threshold::Kind::bilevel) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t level = levels[x];
            if (level != 0 && level != 255) {
                throw fileFailure(name_, what_ + " is not bi-level: row " + std::to_string(row) +
                                             " has grey at column " + std::to_string(x) +
                                             "; --threshold N (0 to 255: darker pixels become "
                                             "black) or --threshold auto makes it so");
            }
            if (level == 0) ink[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        return;
    }
    const int threshold = threshold_.level;
    for (std::uint32_t x = 0; x < width; ++x) {
        if (levels[x] < threshold) ink[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
}

}  // namespace quib::cli
