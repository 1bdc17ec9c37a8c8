// The one error type of the command-line tool: a one-line message that names
// the file and the cause, ready to print.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace quib::cli {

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

// The text of an errno value, as strerror gives it, without its thread hazards.
std::string errnoText(int error);

}  // namespace quib::cli
