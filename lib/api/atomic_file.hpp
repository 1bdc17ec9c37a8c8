// A file written whole or not at all: the one way the library and the tools
// write an output path.
//
// A regular (or new) file is written under a temporary name beside it and
// renamed into place by commit(), so that a failed or interrupted write leaves
// no half-written file and does not touch an existing one. A symbolic link is
// followed: the file it names is replaced and the link stays. The replaced
// file's permissions are kept; a new file gets 0666 less the umask in force
// when it is opened. Devices and pipes cannot be renamed into and are written
// in place. commit() syncs the file before the rename and its folder after
// it, so that an output reported written survives a crash or a power failure;
// setSync(false) leaves both to the kernel, for a caller that asks for speed. No state is kept
// beyond the object, and it allocates nothing but its stream: a program that removes temporaries
// when a signal ends it lists them itself (temporaryPath).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>

namespace quib::core {

class AtomicFile {
  public:
    enum class Failure { none, exists, isDirectory, create, write, rename, sync };

    AtomicFile() = default;
    ~AtomicFile();  // abandons the output unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Opens path for writing (the temporary for reading too, as libtiff
    // wants). With replace false an existing file (or link) is refused
    // (replacesAFile), and stays refused up to the rename. False on failure.
    bool open(const char* path, bool replace);
    std::FILE* stream() const { return file_; }
    // Written in place (a device, a pipe): what was written stays written.
    bool inPlace() const { return temporary_[0] == '\0'; }
    // Empty when written in place.
    const char* temporaryPath() const { return temporary_; }

    // fwrite to the stream; false (with the cause kept) when it falls short.
    bool write(const void* data, std::size_t size);
    // Whether commit() syncs the file and its folder (the default); kept
    // across open().
    void setSync(bool sync) { sync_ = sync; }
    // Flushes, syncs, closes and renames the temporary into place, then syncs
    // the folder. A folder that cannot be synced fails with Failure::sync
    // after the rename: the output is in place but may not survive a crash.
    bool commit();
    // Drops what was written, where that can be done.
    void abandon();

    Failure failure() const { return failure_; }
    // The cause of the failure, for a message after the path: "exists",
    // "cannot create: Permission denied", ...
    const char* cause() const { return cause_; }

  private:
    static constexpr std::size_t kPathBytes = PATH_MAX;

    // what, and the text of error after ": " unless error is 0.
    bool fail(Failure failure, const char* what, int error = 0);
    // Forgets an earlier output and takes path as the target; false, with the
    // cause, for an empty or too long path.
    bool takeTarget(const char* path, bool replace);
    // Flushes and closes the stream, synced by sync unless syncing is off or
    // the output is written in place; false, with the output abandoned, when
    // any step fails.
    bool closeStream(bool (*sync)(std::FILE* file));

    char target_[kPathBytes] = "";     // where the output goes, symbolic links followed
    char temporary_[kPathBytes] = "";  // empty when written in place
    std::FILE* file_ = nullptr;
    bool replace_ = true;
    bool sync_ = true;
    bool done_ = true;
    Failure failure_ = Failure::none;
    char cause_[320] = "";
};

// True when path names something (also a dangling symbolic link).
bool pathExists(const char* path);

// True when writing path would replace what is there: anything but a
// directory (refused) and a character device, a pipe or a socket (written in
// place, as /dev/null and /dev/stdout are).
bool replacesAFile(const char* path);

// The text of an errno value, as strerror gives it, without its thread
// hazards: in buffer, or a constant text.
const char* errnoText(int error, char* buffer, std::size_t size);

}  // namespace quib::core
