// What an AtomicFile does alike on every system: its writes to the C stream,
// its failures with their causes, and abandoning an output it was not told to
// commit. atomic_file.cpp (POSIX) and atomic_file_win32.cpp hold the rest.
#include <cerrno>
#include <cstdio>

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

void AtomicFile::abandon() {
    if (done_) return;
    done_ = true;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!inPlace()) std::remove(temporary_);
}

}  // namespace quib::core
