// A file written whole or not at all: the one way the library and the tools
// write an output path.
//
// A regular (or new) file is written under a temporary name beside it and
// renamed into place by commit(), so that a failed or interrupted write leaves
// no half-written file and does not touch an existing one. A symbolic link is
// followed: the file it names is replaced and the link stays. The replaced
// file's permissions are kept; a new file gets 0666 less the umask in force
// when it is opened. Devices and pipes cannot be renamed into and are written
// in place. No state is kept beyond the object: a program that removes
// temporaries when a signal ends it lists them itself (temporaryPath).
#pragma once

#include <cstdio>
#include <string>

namespace quib {

class AtomicFile {
  public:
    enum class Failure { none, exists, isDirectory, create, write, rename };

    AtomicFile() = default;
    ~AtomicFile();  // abandons the output unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Opens path for writing (the temporary for reading too, as libtiff
    // wants). With replace false an existing file (or link) is refused
    // (replacesAFile), and stays refused up to the rename. False on failure.
    bool open(const std::string& path, bool replace);
    std::FILE* stream() const { return file_; }
    // Written in place (a device, a pipe): what was written stays written.
    bool inPlace() const { return temporary_.empty(); }
    const std::string& temporaryPath() const { return temporary_; }

    // fwrite to the stream; false (with the cause kept) when it falls short.
    bool write(const void* data, std::size_t size);
    // Flushes, closes and renames the temporary into place.
    bool commit();
    // Drops what was written, where that can be done.
    void abandon();

    Failure failure() const { return failure_; }
    // The cause of the failure, for a message after the path: "exists",
    // "cannot create: Permission denied", ...
    const std::string& cause() const { return cause_; }

  private:
    bool fail(Failure failure, const std::string& cause);

    std::string target_;     // where the output goes, symbolic links followed
    std::string temporary_;  // empty when written in place
    std::FILE* file_ = nullptr;
    bool replace_ = true;
    bool done_ = true;
    Failure failure_ = Failure::none;
    std::string cause_;
};

// True when path names something (also a dangling symbolic link).
bool pathExists(const std::string& path);

// True when writing path would replace what is there: anything but a
// directory (refused) and a character device, a pipe or a socket (written in
// place, as /dev/null and /dev/stdout are).
bool replacesAFile(const std::string& path);

// The text of an errno value, as strerror gives it, without its thread hazards.
std::string errnoText(int error);

}  // namespace quib
