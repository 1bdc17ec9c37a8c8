#include "api/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

namespace quib {

namespace {

// Read once: umask() can only be read by setting it, so before any thread starts.
const mode_t kUmask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

std::mutex& temporariesMutex() {
    static std::mutex mutex;
    return mutex;
}
std::set<std::string>& temporaries() {
    static std::set<std::string> open;
    return open;
}

void listTemporary(const std::string& path) {
    std::lock_guard<std::mutex> lock(temporariesMutex());
    temporaries().insert(path);
}

void unlistTemporary(const std::string& path) {
    std::lock_guard<std::mutex> lock(temporariesMutex());
    temporaries().erase(path);
}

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

}  // namespace

std::string errnoText(int error) {
    char buffer[256] = "";
    return strerrorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void removeOpenTemporaries() {
    std::lock_guard<std::mutex> lock(temporariesMutex());
    for (const std::string& path : temporaries()) ::unlink(path.c_str());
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
        if (!replace) return fail(Failure::exists, "exists");
        if (exists && S_ISDIR(st.st_mode)) return fail(Failure::isDirectory, "is a directory");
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
    std::string pattern = directoryOf(target_) + "/." + base + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return fail(Failure::create, "cannot create: " + errnoText(errno));
    temporary_ = pattern;
    listTemporary(temporary_);
    done_ = false;
    // mkstemp makes the file 0600; give it the mode a new or replaced file would have.
    ::fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~kUmask));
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
        unlistTemporary(temporary_);
    }
    done_ = true;
    return true;
}

void AtomicFile::abandon() {
    if (done_) return;
    done_ = true;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        unlistTemporary(temporary_);
    }
}

}  // namespace quib
