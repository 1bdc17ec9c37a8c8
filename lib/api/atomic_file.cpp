#include "api/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace quib::core {

namespace {

// strerror_r gives the text (GNU, glibc) or fills the buffer and gives 0 (XSI,
// as in the WebAssembly build's libc).
[[maybe_unused]] const char* strerrorText(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* strerrorText(int, const char* buffer) {
    return buffer;
}

// Copies text into out, of kBytes; false when it does not fit.
template <std::size_t kBytes>
bool copyText(char (&out)[kBytes], const char* text, std::size_t length) {
    if (length >= kBytes) return false;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

// Where a symbolic link at path leads, resolved as far as it exists: the
// target of a dangling link (one level), else path itself.
bool resolveLink(const char* path, char (&out)[PATH_MAX]) {
    if (::realpath(path, out) != nullptr) return true;
    char link[PATH_MAX];
    const ssize_t length = ::readlink(path, link, sizeof link - 1);
    if (length < 0) return false;
    link[length] = '\0';
    const char* slash = std::strrchr(path, '/');
    if (link[0] == '/' || slash == nullptr) return copyText(out, link, std::strlen(link));
    const auto directory = static_cast<std::size_t>(slash - path + 1);
    const std::size_t rest = std::strlen(link);
    if (directory + rest >= sizeof out) return false;
    std::memcpy(out, path, directory);
    std::memcpy(out + directory, link, rest + 1);
    return true;
}

// Creates a file beside target, named "." + its name + "." + six letters,
// that no file has, with mode 0666: the kernel takes off the umask in force
// at this moment, which the library never reads or sets. The letters come
// from the clock, the process and the caller's address, so that no state is
// kept between calls. -1 with errno on failure.
int createTemporary(const char* target, const void* caller, char (&name)[PATH_MAX]) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const char* slash = std::strrchr(target, '/');
    const std::size_t directory =
        slash == nullptr ? 0 : static_cast<std::size_t>(slash - target + 1);
    const char* base = target + directory;
    const std::size_t baseLength = std::strlen(base);
    // directory, ".", the name, ".", six letters and the end.
    if (directory + baseLength + 9 > sizeof name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(name, target, directory);
    name[directory] = '.';
    std::memcpy(name + directory + 1, base, baseLength);
    char* letters = name + directory + 1 + baseLength;
    *letters++ = '.';
    letters[6] = '\0';
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t state =
        static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
        (static_cast<std::uint64_t>(::getpid()) << 40) ^ reinterpret_cast<std::uintptr_t>(caller);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // splitmix64
        state += 0x9E3779B97F4A7C15u;
        std::uint64_t bits = state;
        bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9u;
        bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBu;
        bits ^= bits >> 31;
        for (int i = 0; i < 6; ++i, bits /= 62) letters[i] = kLetters[bits % 62];
        const int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;  // errno is EEXIST
}

// Syncs the folder of path, so that a rename or link into it is on disk. A
// file system that cannot sync a folder (EINVAL) has nothing to sync there.
// 0, or the errno.
int syncFolder(const char* path) {
    char folder[PATH_MAX] = ".";
    const char* slash = std::strrchr(path, '/');
    if (slash != nullptr)
        copyText(folder, path, static_cast<std::size_t>(slash == path ? 1 : slash - path));
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

}  // namespace

const char* errnoText(int error, char* buffer, std::size_t size) {
    buffer[0] = '\0';
    return strerrorText(strerror_r(error, buffer, size), buffer);
}

bool pathExists(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) == 0;
}

bool replacesAFile(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0) return pathExists(path);
    return !S_ISDIR(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode) &&
           !S_ISSOCK(st.st_mode);
}

bool AtomicFile::open(const char* path, bool replace) {
    if (!takeTarget(path, replace)) return false;
    struct stat st {};
    const bool exists = ::stat(path, &st) == 0;
    if (exists || pathExists(path)) {
        if (exists && S_ISDIR(st.st_mode)) return fail(Failure::isDirectory, "is a directory");
        if (!replace && replacesAFile(path)) return fail(Failure::exists, "exists");
        if (exists && !S_ISREG(st.st_mode)) {
            file_ = std::fopen(path, "wb");
            if (file_ == nullptr) return fail(Failure::create, "cannot open", errno);
            done_ = false;
            return true;
        }
        char resolved[kPathBytes];
        if (resolveLink(path, resolved)) copyText(target_, resolved, std::strlen(resolved));
    }
    const int fd = createTemporary(target_, this, temporary_);
    if (fd < 0) {
        const int error = errno;
        temporary_[0] = '\0';
        return fail(Failure::create, "cannot create", error);
    }
    done_ = false;
    // A replaced file keeps its permissions.
    if (exists) ::fchmod(fd, st.st_mode & 07777);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        const int error = errno;
        ::close(fd);
        abandon();
        return fail(Failure::create, "cannot create", error);
    }
    return true;
}

bool AtomicFile::commit() {
    if (done_) return failure_ == Failure::none;
    if (!closeStream([](std::FILE* file) { return ::fsync(::fileno(file)) == 0; })) return false;
    if (!inPlace()) {
        int renamed = 0;
        if (replace_) {
            renamed = std::rename(temporary_, target_);
        } else {
#ifdef RENAME_NOREPLACE
            renamed = ::renameat2(AT_FDCWD, temporary_, AT_FDCWD, target_, RENAME_NOREPLACE);
#else
            renamed = -1;
            errno = ENOSYS;
#endif
            // A file system without RENAME_NOREPLACE: a hard link refuses to replace too.
            if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
                renamed = ::link(temporary_, target_);
                if (renamed == 0) ::unlink(temporary_);
            }
        }
        if (renamed != 0) {
            const int renameError = errno;
            abandon();
            if (renameError == EEXIST) return fail(Failure::exists, "exists");
            return fail(Failure::rename, "cannot rename into place", renameError);
        }
        done_ = true;
        const int syncError = sync_ ? syncFolder(target_) : 0;
        if (syncError != 0) return fail(Failure::sync, "cannot sync its folder", syncError);
        return true;
    }
    done_ = true;
    return true;
}

}  // namespace quib::core
