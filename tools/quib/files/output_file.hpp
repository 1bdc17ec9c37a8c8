// An output named on the command line: a path, written whole or not at all, or
// "-" for standard output, written in place like a device or a pipe.
//
// A regular (or new) file is written under a temporary name beside it and
// renamed into place by commit(), so that a failed or interrupted write leaves
// no half-written file and does not touch an existing one. A symbolic link is
// followed: the file it names is replaced and the link stays. A replaced file
// keeps its permissions; a new one gets 0666 less the umask. Unless syncs are
// turned off, commit() makes the output durable: the file's data reaches the
// disk before the rename, and the folder's entry after it, so that an output
// reported done survives a crash or a power failure.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <system_error>

namespace quib::cli {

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
    std::FILE* stream() { return file_; }
    // Written in place (standard output, a device, a pipe): not seekable, and
    // what was written stays written.
    bool inPlace() const { return temporary_.empty(); }

    void write(std::span<const std::uint8_t> bytes);
    [[noreturn]] void throwWriteError(int error) const;
    // Flushes, syncs, closes and renames the temporary into place, then syncs
    // the folder.
    void commit();
    // Drops what was written, where that can be done.
    void abandon();

    // Whether commit() syncs (the default): off trades durability for speed.
    // Set before any output is opened.
    static void setSync(bool sync);

  private:
    void openTemporary(const std::string& target);
    void publish();

    std::string name_;
    std::string target_;     // where the output goes, symbolic links followed
    std::string temporary_;  // empty when written in place
    std::FILE* file_ = nullptr;
    bool stdout_ = false;
    bool replace_ = false;
    bool done_ = true;
};

// True when writing path would replace what is there: anything but a
// directory (refused) and a character device, a pipe or a socket (written in
// place, as /dev/null and /dev/stdout are).
bool replacesAFile(const std::string& path);

// std::filesystem::create_directories, with each folder it makes synced into
// its parent (unless syncs are off), so that the outputs in it survive a
// crash with it.
std::error_code makeFolders(const std::string& path);

// Makes SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ remove the temporaries of
// the outputs still open before the process dies of them; a write past the
// file size limit fails with EFBIG instead, and one to a closed standard
// output ends the tool by SIGPIPE once the temporaries are gone. To be called
// before any thread starts.
void removeTemporariesOnSignals();

}  // namespace quib::cli
