// AtomicFile on the Windows API. The temporary is made by GetTempFileNameA in
// the target's folder, so that MoveFileExA renames it into place on the same
// volume; MOVEFILE_WRITE_THROUGH returns once the rename is on disk, which
// stands for the folder sync of other systems. Without replace the rename
// itself refuses an existing file. A replaced file's attributes and
// permissions are the folder's, as for any new file; a symbolic link is
// replaced, not followed. Devices are not written in place.
#include <windows.h>

#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "api/atomic_file.hpp"

namespace quib::core {

namespace {

// The system's text of a Windows error, without its closing period and line
// end: in buffer.
const char* systemText(DWORD error, char* buffer, std::size_t size) {
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, buffer, static_cast<DWORD>(size), nullptr);
    if (n == 0) {
        std::snprintf(buffer, size, "Windows error %lu", static_cast<unsigned long>(error));
        return buffer;
    }
    std::size_t end = n;
    while (end > 0 && (buffer[end - 1] == '\r' || buffer[end - 1] == '\n' ||
                       buffer[end - 1] == '.' || buffer[end - 1] == ' ')) {
        --end;
    }
    buffer[end] = '\0';
    return buffer;
}

DWORD attributesOf(const char* path) {
    return ::GetFileAttributesA(path);
}

// The file under a stream on disk.
bool syncFile(std::FILE* file) {
    return ::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)))) != 0;
}

// The cause of a failure, after the path: what, and the text of a Windows error.
template <std::size_t kBytes>
void systemCause(char (&cause)[kBytes], const char* what, DWORD error) {
    char text[256];
    std::snprintf(cause, kBytes, "%s: %s", what, systemText(error, text, sizeof text));
}

}  // namespace

const char* errnoText(int error, char* buffer, std::size_t size) {
    // The C runtime's strerror keeps its text per thread.
    std::snprintf(buffer, size, "%s", std::strerror(error));
    return buffer;
}

bool pathExists(const char* path) {
    return attributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

bool replacesAFile(const char* path) {
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool AtomicFile::open(const char* path, bool replace) {
    if (!takeTarget(path, replace)) return false;
    const DWORD attributes = attributesOf(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return fail(Failure::isDirectory, "is a directory");
        if (!replace) return fail(Failure::exists, "exists");
    }
    // The target's folder, where the temporary goes.
    char folder[kPathBytes] = ".";
    const char* slash = std::strrchr(path, '\\');
    const char* forward = std::strrchr(path, '/');
    if (forward != nullptr && (slash == nullptr || forward > slash)) slash = forward;
    if (slash != nullptr) {
        const auto n = static_cast<std::size_t>(slash - path + 1);
        std::memcpy(folder, path, n);
        folder[n] = '\0';
    }
    if (::GetTempFileNameA(folder, "qb", 0, temporary_) == 0) {
        const DWORD error = ::GetLastError();
        temporary_[0] = '\0';
        failure_ = Failure::create;
        systemCause(cause_, "cannot create", error);
        return false;
    }
    done_ = false;
    file_ = std::fopen(temporary_, "w+b");
    if (file_ == nullptr) {
        const int error = errno;
        abandon();
        return fail(Failure::create, "cannot create", error);
    }
    return true;
}

bool AtomicFile::commit() {
    if (done_) return failure_ == Failure::none;
    if (!closeStream(&syncFile)) return false;
    const DWORD flags =
        (replace_ ? MOVEFILE_REPLACE_EXISTING : 0) | (sync_ ? MOVEFILE_WRITE_THROUGH : 0);
    if (!::MoveFileExA(temporary_, target_, flags)) {
        const DWORD error = ::GetLastError();
        abandon();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
            return fail(Failure::exists, "exists");
        failure_ = Failure::rename;
        systemCause(cause_, "cannot rename into place", error);
        return false;
    }
    done_ = true;
    return true;
}

}  // namespace quib::core
