// An output named on the command line: a path, or "-" for standard output.
//
// A regular (or new) file is written under a temporary name beside it and
// renamed into place by commit(), so that a failed or interrupted conversion
// leaves no half-written file and does not touch an existing one. Devices,
// pipes and standard output cannot be renamed into and are written in place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace quibcli {

class OutputFile {
  public:
    // With replace false, an existing file is an error, and stays one up to the
    // rename. Throws a Failure naming the path.
    OutputFile(const std::string& path, bool replace);
    ~OutputFile();  // abandons the output unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // For messages: the path, or "standard output".
    const std::string& name() const { return name_; }
    std::FILE* stream() { return file_; }
    // Written in place (standard output, a device, a pipe): not seekable, and
    // what was written stays written.
    bool inPlace() const { return temporary_.empty(); }
    // The temporary file being written, for libraries that want a path.
    const std::string& temporaryPath() const { return temporary_; }

    void write(std::span<const std::uint8_t> bytes);
    [[noreturn]] void throwWriteError(int error) const;
    // Flushes, closes and renames the temporary into place.
    void commit();
    // Drops what was written, where that can be done.
    void abandon();

  private:
    std::string name_;
    std::string target_;     // where the output goes, symbolic links followed
    std::string temporary_;  // empty when written in place
    std::FILE* file_ = nullptr;
    bool replace_ = true;
    bool done_ = false;
};

// Makes SIGINT, SIGTERM and SIGHUP remove the temporaries of the outputs still
// open before the process dies of them. To be called before any thread starts.
void removeTemporariesOnSignals();

// True when path names something (also a dangling symbolic link).
bool pathExists(const std::string& path);

}  // namespace quibcli
