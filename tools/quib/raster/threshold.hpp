// How the grey levels of a page (0 black to 255 white; colour weighed to grey,
// transparency over a white page) become ink. Readers hand each row of levels
// to a Binarizer; with an automatic threshold they first hand it every row
// once to count, then read the page again from its start.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quib::cli {

struct Threshold {
    enum class Kind {
        bilevel,  // none given: levels 0 and 255 are taken as they are, any other is refused
        fixed,    // a level below `level` is black
        otsu,     // `level` is chosen from the page's histogram by Otsu's method
    };
    Kind kind = Kind::bilevel;
    int level = 128;
};

// Otsu's threshold of a histogram of levels: the t that maximises the variance
// between the levels below t and those at or above it. The middle of the
// range of best t when several are as good; 128 for a histogram of one level.
int otsuThreshold(const std::array<std::uint64_t, 256>& histogram);

class Binarizer {
  public:
    // name and what name the page in messages ("scan.png", "an 8-bit greyscale PNG").
    Binarizer(Threshold threshold, std::string name, std::string what);

    // True until the histogram is settled: the reader counts every row first.
    bool bilevel() const { return threshold_.kind == Threshold::Kind::bilevel; }
    bool counting() const { return threshold_.kind == Threshold::Kind::otsu && !settled_; }
    // Counts the levels at first, first + step, ... below width.
    void count(const std::uint8_t* levels, std::uint32_t width, std::uint32_t first = 0,
               std::uint32_t step = 1);
    // After the counting pass: chooses the threshold.
    void settle();

    // ink = the row's levels made bi-level, padding cleared; a Failure naming
    // the page, the row and the column when a bilevel page has another level.
    void toInk(const std::uint8_t* levels, std::uint8_t* ink, std::uint32_t width,
               std::uint32_t row) const;

  private:
    Threshold threshold_;
    std::string name_;
    std::string what_;
    bool settled_ = false;
    std::array<std::uint64_t, 256> histogram_{};
};

}  // namespace quib::cli
