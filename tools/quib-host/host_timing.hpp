// Decode time through the filter as a host sees it: fltLoad of a file that the
// host's own callbacks serve from memory, into a row callback that takes the
// rows and keeps nothing. The same source builds for Linux and for the 32-bit
// Windows DLL under wine, so that the two builds are timed alike.
#pragma once

#include <string>
#include <vector>

#include "host_link.hpp"

namespace quib::harness {

struct TimingOutcome {
    std::int32_t result = 0;       // of the last fltLoad
    std::vector<double> roundsMs;  // wall-clock time of each fltLoad
    std::string error;             // why nothing was timed
};

// Times rounds loads of path (read once into memory) after one untimed load.
TimingOutcome runTiming(const FilterApi& api, const std::string& path, int rounds);

std::string timingJson(const std::string& path, const TimingOutcome& outcome);

}  // namespace quib::harness
