#include "output_file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "failure.hpp"

namespace quibcli {

namespace {

// Read before any thread starts: umask() can only be read by setting it.
const mode_t kUmask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

// The temporaries being written, which a termination signal removes.
std::mutex gTemporariesMutex;
std::set<std::string> gTemporaries;

void registerTemporary(const std::string& path) {
    std::lock_guard<std::mutex> lock(gTemporariesMutex);
    gTemporaries.insert(path);
}

void unregisterTemporary(const std::string& path) {
    std::lock_guard<std::mutex> lock(gTemporariesMutex);
    gTemporaries.erase(path);
}

// Our temporaries, and those the library's encoder makes beside them
// (NAME.tmp-...), which only it knows the names of.
void removeTemporaries() {
    std::lock_guard<std::mutex> lock(gTemporariesMutex);
    for (const std::string& path : gTemporaries) {
        ::unlink(path.c_str());
        const std::filesystem::path p(path);
        const std::string prefix = p.filename().string() + ".tmp-";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(
                 p.parent_path().empty() ? std::filesystem::path(".") : p.parent_path(), ec)) {
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                ::unlink(entry.path().c_str());
        }
    }
}

std::string directoryOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

OutputFile::OutputFile(const std::string& path, bool replace) : replace_(replace) {
    if (path == "-") {
        name_ = "standard output";
        file_ = stdout;
        return;
    }
    name_ = path;
    target_ = path;
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists || pathExists(path)) {
        if (!replace) throw fileFailure(path, "exists; --force replaces it");
        if (exists && S_ISDIR(st.st_mode)) throw fileFailure(path, "is a directory");
        if (exists && !S_ISREG(st.st_mode)) {
            file_ = std::fopen(path.c_str(), "wb");
            if (file_ == nullptr) throw fileFailure(path, "cannot open: " + errnoText(errno));
            return;
        }
        // Replace the file a symbolic link points to, not the link.
        std::error_code ec;
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec) target_ = resolved.string();
    }
    const std::string base = std::filesystem::path(target_).filename().string();
    std::string pattern = directoryOf(target_) + "/." + base + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw fileFailure(path, "cannot create: " + errnoText(errno));
    temporary_ = pattern;
    registerTemporary(temporary_);
    // mkstemp makes the file 0600; give it the mode a new or replaced file would have.
    ::fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~kUmask));
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        const int error = errno;
        ::close(fd);
        abandon();
        throw fileFailure(path, "cannot create: " + errnoText(error));
    }
}

OutputFile::~OutputFile() {
    if (!done_) abandon();
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        throwWriteError(errno);
}

void OutputFile::throwWriteError(int error) const {
    throw fileFailure(name_, "cannot write: " + errnoText(error != 0 ? error : EIO));
}

void OutputFile::commit() {
    if (done_) return;
    if (std::fflush(file_) != 0) throwWriteError(errno);
    if (file_ == stdout) {
        done_ = true;
        return;
    }
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) throwWriteError(errno);
    if (!temporary_.empty()) {
        int renamed = 0;
        if (replace_) {
            renamed = std::rename(temporary_.c_str(), target_.c_str());
        } else {
            renamed = ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(),
                                  RENAME_NOREPLACE);
            // A file system without RENAME_NOREPLACE: a hard link refuses to replace too.
            if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
                renamed = ::link(temporary_.c_str(), target_.c_str());
                if (renamed == 0) ::unlink(temporary_.c_str());
            }
        }
        if (renamed != 0) {
            const int error = errno;
            if (error == EEXIST) throw fileFailure(name_, "exists; --force replaces it");
            throw fileFailure(name_, "cannot rename into place: " + errnoText(error));
        }
        unregisterTemporary(temporary_);
    }
    done_ = true;
}

void OutputFile::abandon() {
    done_ = true;
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
    if (file_ == stdout) std::fflush(stdout);
    file_ = nullptr;
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        unregisterTemporary(temporary_);
    }
}

void removeTemporariesOnSignals() {
    // Blocked here, before any other thread starts, so that every thread
    // inherits the mask and only the waiter below takes these signals: it may
    // lock and list folders, which a signal handler may not.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int signal = 0;
        if (::sigwait(&signals, &signal) != 0) return;
        removeTemporaries();
        // Die of the signal, as the caller expects.
        std::signal(signal, SIG_DFL);
        ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        ::raise(signal);
        ::_exit(128 + signal);
    }).detach();
}

}  // namespace quibcli
