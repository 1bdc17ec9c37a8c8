/*
 * Reads one input as a stream, with a buffer of bytes that were looked at but not yet consumed.
 * Reads drain that buffer before they touch the stream, so peeking at the start loses nothing for
 * a later reader. A caller that must seek gets the file itself, rewound, or a temporary copy when
 * the input is not a regular file. Stream errors are thrown as a Failure under the input's name.
 */
#include "files/input_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/failure.hpp"

namespace quib::cli {

InputFile::InputFile(const std::string& path) : path_(path) {
    if (path == "-") {
        name_ = "standard input";
        // regular_ stays false here, even for input redirected from a file, so seeking goes
        // through a copy.
        file_ = stdin;
    } else {
        name_ = path;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            throw fileFailure(path, "cannot open: " + errnoText(errno));
        // Opening a directory for reading can succeed on Linux and fail only at the first read, so
        // it is refused here.
        if (S_ISDIR(st.st_mode)) throw fileFailure(path, "cannot open: Is a directory");
        regular_ = S_ISREG(st.st_mode);
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) throw fileFailure(path, "cannot open: " + errnoText(errno));
        ownsFile_ = true;
    }
}

InputFile::~InputFile() {
    if (ownsFile_) std::fclose(file_);
    // Closing a tmpfile() stream also deletes its file.
    if (spool_ != nullptr) std::fclose(spool_);
}

std::span<const std::uint8_t> InputFile::peek(std::size_t n) {
    const std::size_t have = pending_.size() - pendingAt_;
    if (have < n) {
        // Drops the consumed bytes and tops up to n: with 8 pending and 3 consumed, peek(8) keeps
        // 5 and reads 3. This changes the buffer, so spans from earlier calls must not be used
        // afterwards.
        pending_.erase(pending_.begin(),
                       pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_));
        pendingAt_ = 0;
        const std::size_t old = pending_.size();
        pending_.resize(n);
        // Cleared so that a failure which sets no errno is reported as EIO, not as some older
        // error.
        errno = 0;
        const std::size_t got = std::fread(pending_.data() + old, 1, n - old, file_);
        pending_.resize(old + got);
        if (got < n - old && std::ferror(file_))
            throw fileFailure(name_, "cannot read: " + errnoText(errno != 0 ? errno : EIO));
    }
    return {pending_.data() + pendingAt_, std::min(n, pending_.size() - pendingAt_)};
}

std::size_t InputFile::read(void* buffer, std::size_t n) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::size_t fromPending = std::min(n, pending_.size() - pendingAt_);
    if (fromPending != 0) {
        std::memcpy(out, pending_.data() + pendingAt_, fromPending);
        pendingAt_ += fromPending;
    }
    // Returns without touching the stream, which could block on a pipe.
    if (fromPending == n) return n;
    errno = 0;
    const std::size_t got = std::fread(out + fromPending, 1, n - fromPending, file_);
    if (got < n - fromPending && std::ferror(file_))
        throw fileFailure(name_, "cannot read: " + errnoText(errno != 0 ? errno : EIO));
    return fromPending + got;
}

std::vector<std::uint8_t> InputFile::readAll() {
    std::vector<std::uint8_t> all(pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_),
                                  pending_.end());
    pendingAt_ = pending_.size();
    std::uint8_t chunk[65536];
    for (;;) {
        const std::size_t got = read(chunk, sizeof chunk);
        all.insert(all.end(), chunk, chunk + got);
        // A short read means the end; an input of exactly 65536 bytes takes a second read, which
        // gives 0.
        if (got < sizeof chunk) return all;
    }
}

std::FILE* InputFile::seekableStream() {
    if (regular_) {
        // The peeked bytes will be read again from the start of the file, so keeping them would
        // deliver them twice.
        pending_.clear();
        pendingAt_ = 0;
        if (std::fseek(file_, 0, SEEK_SET) != 0)
            throw fileFailure(name_, "cannot seek: " + errnoText(errno));
        return file_;
    }
    if (spool_ == nullptr) {
        spool_ = std::tmpfile();
        if (spool_ == nullptr)
            throw fileFailure(name_, "cannot make a temporary copy: " + errnoText(errno));
        std::uint8_t chunk[65536];
        for (;;) {
            // Going through read() puts peeked bytes first in the copy. Bytes consumed before the
            // first call are not in it.
            const std::size_t got = read(chunk, sizeof chunk);
            if (got != 0 && std::fwrite(chunk, 1, got, spool_) != got)
                throw fileFailure(name_, "cannot make a temporary copy: " + errnoText(errno));
            if (got < sizeof chunk) break;
        }
        if (std::fflush(spool_) != 0)
            throw fileFailure(name_, "cannot make a temporary copy: " + errnoText(errno));
    }
    std::rewind(spool_);
    return spool_;
}

}  // namespace quib::cli
