#include "api/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace quib {

namespace {

std::string directoryOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// strerror_r gives the text (GNU, glibc) or fills the buffer and gives 0 (XSI,
// as in the WebAssembly build's libc).
[[maybe_unused]] const char* strerrorText(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* strerrorText(int, const char* buffer) {
    return buffer;
}

// Creates a file of a name no file has, prefix and six letters, with mode
// 0666: the kernel takes off the umask in force at this moment, which the
// library never reads or sets. The letters come from the clock, the process
// and the caller's address, so that no state is kept between calls.
int createUnique(const std::string& prefix, const void* caller, std::string& name) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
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
        name = prefix;
        for (int i = 0; i < 6; ++i, bits /= 62) name += kLetters[bits % 62];
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;  // errno is EEXIST
}

}  // namespace

std::string errnoText(int error) {
    char buffer[256] = "";
    return strerrorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool replacesAFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return pathExists(path);
    return !S_ISDIR(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode) &&
           !S_ISSOCK(st.st_mode);
}

bool AtomicFile::fail(Failure failure, const std::string& cause) {
    failure_ = failure;
    cause_ = cause;
    return false;
}

bool AtomicFile::open(const std::string& path, bool replace) {
    abandon();
    replace_ = replace;
    target_ = path;
    temporary_.clear();
    failure_ = Failure::none;
    cause_.clear();
    // No file has an empty name, as open(2) says; without this the temporary
    // would go into the working directory and fail only at the rename.
    if (path.empty()) return fail(Failure::create, "cannot create: " + errnoText(ENOENT));
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists || pathExists(path)) {
        if (exists && S_ISDIR(st.st_mode)) return fail(Failure::isDirectory, "is a directory");
        if (!replace && replacesAFile(path)) return fail(Failure::exists, "exists");
        if (exists && !S_ISREG(st.st_mode)) {
            file_ = std::fopen(path.c_str(), "wb");
            if (file_ == nullptr) return fail(Failure::create, "cannot open: " + errnoText(errno));
            done_ = false;
            return true;
        }
        std::error_code ec;
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec) target_ = resolved.string();
    }
    const std::string base = std::filesystem::path(target_).filename().string();
    std::string name;
    const int fd = createUnique(directoryOf(target_) + "/." + base + ".", this, name);
    if (fd < 0) return fail(Failure::create, "cannot create: " + errnoText(errno));
    temporary_ = name;
    done_ = false;
    // A replaced file keeps its permissions.
    if (exists) ::fchmod(fd, st.st_mode & 07777);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        const int error = errno;
        ::close(fd);
        abandon();
        return fail(Failure::create, "cannot create: " + errnoText(error));
    }
    return true;
}

AtomicFile::~AtomicFile() {
    abandon();
}

bool AtomicFile::write(const void* data, std::size_t size) {
    if (size == 0) return true;
    if (file_ != nullptr && std::fwrite(data, 1, size, file_) == size) return true;
    const int error = errno;
    return fail(Failure::write, "cannot write: " + errnoText(error != 0 ? error : EIO));
}

bool AtomicFile::commit() {
    if (done_) return failure_ == Failure::none;
    std::FILE* file = file_;
    file_ = nullptr;
    const bool flushed = std::fflush(file) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(file) == 0;
    const int closeError = errno;
    if (!flushed || !closed) {
        const int error = !flushed ? flushError : closeError;
        abandon();
        return fail(Failure::write, "cannot write: " + errnoText(error != 0 ? error : EIO));
    }
    if (!temporary_.empty()) {
        int renamed = 0;
        if (replace_) {
            renamed = std::rename(temporary_.c_str(), target_.c_str());
        } else {
#ifdef RENAME_NOREPLACE
            renamed = ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(),
                                  RENAME_NOREPLACE);
#else
            renamed = -1;
            errno = ENOSYS;
#endif
            // A file system without RENAME_NOREPLACE: a hard link refuses to replace too.
            if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
                renamed = ::link(temporary_.c_str(), target_.c_str());
                if (renamed == 0) ::unlink(temporary_.c_str());
            }
        }
        if (renamed != 0) {
            const int renameError = errno;
            abandon();
            if (renameError == EEXIST) return fail(Failure::exists, "exists");
            return fail(Failure::rename, "cannot rename into place: " + errnoText(renameError));
        }
    }
    done_ = true;
    return true;
}

void AtomicFile::abandon() {
    if (done_) return;
    done_ = true;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

}  // namespace quib
