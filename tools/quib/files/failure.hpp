// The one error type of the command-line tool: a one-line message that names
// the file and the cause, ready to print.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

#include "api/atomic_file.hpp"
#include "raster.hpp"

namespace quibcli {

class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// "PATH: what", for the files the tool names by path.
inline Failure fileFailure(const std::string& path, const std::string& what) {
    return Failure(path + ": " + what);
}

// What any exception says, as a Failure that names name unless it is one
// already: an allocation that fails is "out of memory", never std::bad_alloc.
inline Failure failureOf(const std::string& name, const std::exception& e) {
    if (const auto* failure = dynamic_cast<const Failure*>(&e)) return *failure;
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return fileFailure(name, "out of memory");
    return fileFailure(name, e.what());
}

// Refuses a page that is not 1 to kLargestSide pixels a side, before anything
// is allocated for it; what names the image ("a PNG", "a TIFF page").
inline void checkPageSides(const std::string& name, const std::string& what, std::uint64_t width,
                           std::uint64_t height) {
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) {
        throw fileFailure(name, what + " of " + std::to_string(width) + " x " +
                                    std::to_string(height) + " pixels; pages of 1 to " +
                                    std::to_string(kLargestSide) + " pixels a side are read");
    }
}

using quib::errnoText;

}  // namespace quibcli
