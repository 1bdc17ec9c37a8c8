// The one error type of the command-line tool: a one-line message that names
// the file and the cause, ready to print.
#pragma once

#include <stdexcept>
#include <string>

#include "api/atomic_file.hpp"

namespace quibcli {

class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// "PATH: what", for the files the tool names by path.
inline Failure fileFailure(const std::string& path, const std::string& what) {
    return Failure(path + ": " + what);
}

using quib::errnoText;

}  // namespace quibcli
