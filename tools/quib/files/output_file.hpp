// An output named on the command line: a path, written whole or not at all
// through the library's AtomicFile, or "-" for standard output, written in
// place like a device or a pipe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "api/atomic_file.hpp"

namespace quibcli {

class Failure;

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
    std::FILE* stream() { return stdout_ ? stdout : file_.stream(); }
    // Written in place (standard output, a device, a pipe): not seekable, and
    // what was written stays written.
    bool inPlace() const { return stdout_ || file_.inPlace(); }
    // The temporary file being written, for libraries that want a path.
    std::string temporaryPath() const { return file_.temporaryPath(); }

    void write(std::span<const std::uint8_t> bytes);
    [[noreturn]] void throwWriteError(int error) const;
    // Flushes, closes and renames the temporary into place.
    void commit();
    // Drops what was written, where that can be done.
    void abandon();

  private:
    Failure failure() const;

    std::string name_;
    bool stdout_ = false;
    quib::AtomicFile file_;
};

// Makes SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ remove the temporaries of
// the outputs still open before the process dies of them; a write past the
// file size limit fails with EFBIG instead, and one to a closed standard
// output ends the tool by SIGPIPE once the temporaries are gone. To be called
// before any thread starts.
void removeTemporariesOnSignals();

using quib::replacesAFile;

}  // namespace quibcli
