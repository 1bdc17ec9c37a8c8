// An input named on the command line: a path, or "-" for standard input.
// Pipes and other unseekable inputs are read as a stream; readers that must seek
// (libtiff) get a spooled copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace quib::cli {

class InputFile {
  public:
    // Opens the input; throws a Failure naming it when it cannot.
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // For messages: the path, or "standard input".
    const std::string& name() const { return name_; }
    // A regular file, which a library may open again by its path.
    bool isRegularFile() const { return regular_; }
    const std::string& path() const { return path_; }

    // Up to n of the first bytes, left to be read again.
    std::span<const std::uint8_t> peek(std::size_t n);
    // Reads up to n bytes; fewer only at the end. Throws a Failure on a read error.
    std::size_t read(void* buffer, std::size_t n);
    // Everything not read yet.
    std::vector<std::uint8_t> readAll();
    // The whole input as a seekable stream at its start, owned by this object.
    std::FILE* seekableStream();

  private:
    std::string path_;
    std::string name_;
    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;
    bool regular_ = false;
    std::vector<std::uint8_t> pending_;  // peeked, not read yet
    std::size_t pendingAt_ = 0;
    std::FILE* spool_ = nullptr;
};

}  // namespace quib::cli
