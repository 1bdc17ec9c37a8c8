// What an AtomicFile does alike on every system: taking its target, its
// writes to the C stream and its closing, its failures with their causes, and abandoning an output
// it was not told to commit. atomic_file.cpp (POSIX) and atomic_file_win32.cpp hold the rest.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "api/atomic_file.hpp"

namespace quib::core {

bool AtomicFile::fail(Failure failure, const char* what, int error) {
    failure_ = failure;
    if (error == 0) {
        std::snprintf(cause_, sizeof cause_, "%s", what);
    } else {
        char text[256];
        std::snprintf(cause_, sizeof cause_, "%s: %s", what, errnoText(error, text, sizeof text));
    }
    return false;
}

AtomicFile::~AtomicFile() {
    abandon();
}

bool AtomicFile::write(const void* data, std::size_t size) {
    if (size == 0) return true;
    if (file_ != nullptr && std::fwrite(data, 1, size, file_) == size) return true;
    const int error = errno;
    return fail(Failure::write, "cannot write", error != 0 ? error : EIO);
}

bool AtomicFile::takeTarget(const char* path, bool replace) {
    abandon();
    replace_ = replace;
    temporary_[0] = '\0';
    failure_ = Failure::none;
    cause_[0] = '\0';
    // No file has an empty name, as open(2) says; without this the temporary
    // would go into the working directory and fail only at the rename.
    if (path[0] == '\0') return fail(Failure::create, "cannot create", ENOENT);
    const std::size_t length = std::strlen(path);
    if (length >= sizeof target_) return fail(Failure::create, "cannot create", ENAMETOOLONG);
    std::memcpy(target_, path, length + 1);
    return true;
}

bool AtomicFile::closeStream(bool (*sync)(std::FILE* file)) {
    std::FILE* file = file_;
    file_ = nullptr;
    // Devices and pipes written in place have nothing to sync.
    const bool flushed = std::fflush(file) == 0 && (!sync_ || inPlace() || sync(file));
    const int flushError = errno;
    const bool closed = std::fclose(file) == 0;
    const int closeError = errno;
    if (flushed && closed) return true;
    const int error = !flushed ? flushError : closeError;
    abandon();
    return fail(Failure::write, "cannot write", error != 0 ? error : EIO);
}

void AtomicFile::abandon() {
    if (done_) return;
    done_ = true;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!inPlace()) std::remove(temporary_);
}

}  // namespace quib::core
