#include "files/output_file.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "files/failure.hpp"

namespace quib::cli {

namespace {

// The temporaries of the outputs not yet committed or abandoned, for the
// signal waiter to remove.
std::mutex temporariesMutex;
std::set<std::string> temporaries;

void unlistTemporary(const std::string& path) {
    const std::lock_guard<std::mutex> lock(temporariesMutex);
    temporaries.erase(path);
}

// The signals that end the tool: their temporaries go first. A write that
// meets the file size limit or a closed pipe gets EFBIG or EPIPE instead of
// the signal, since every thread blocks them.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

void removeTemporaries() {
    const std::lock_guard<std::mutex> lock(temporariesMutex);
    for (const std::string& path : temporaries) ::unlink(path.c_str());
    temporaries.clear();
}

// Removes the temporaries and dies of signal, as the caller expects.
[[noreturn]] void dieOf(int signal) {
    removeTemporaries();
    std::signal(signal, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

// Whether commit() syncs; set once, before any output is opened.
bool syncOutputs = true;

// Where a symbolic link at path leads, resolved as far as it exists: the
// target of a dangling link (one level), else path itself.
std::string resolveLink(const std::string& path) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        std::string out = resolved;
        std::free(resolved);
        return out;
    }
    char link[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), link, sizeof link - 1);
    if (length < 0) return path;
    const std::string to(link, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    if (to[0] == '/' || slash == std::string::npos) return to;
    return path.substr(0, slash + 1) + to;
}

// The folder that holds path: "." for a name without one.
std::string folderOf(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path();
    return folder.empty() ? "." : folder.string();
}

// Makes the folder's entries durable. A file system that cannot sync a
// folder (EINVAL) keeps them as well as it can.
int syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

Failure cannot(const std::string& name, const char* what, int error) {
    return fileFailure(name, std::string(what) + ": " + errnoText(error != 0 ? error : EIO));
}

}  // namespace

void OutputFile::setSync(bool sync) {
    syncOutputs = sync;
}

bool replacesAFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return pathExists(path);
    return !S_ISDIR(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode) &&
           !S_ISSOCK(st.st_mode);
}

std::error_code makeFolders(const std::string& path) {
    std::vector<std::filesystem::path> made;  // the missing folders, deepest first
    std::error_code error;
    for (std::filesystem::path p(path); !p.empty() && !std::filesystem::exists(p, error);
         p = p.parent_path()) {
        made.push_back(p);
        if (p == p.parent_path()) break;
    }
    std::filesystem::create_directories(path, error);
    if (error || !syncOutputs) return error;
    for (const std::filesystem::path& folder : made) {
        if (const int e = syncFolder(folderOf(folder)); e != 0) return {e, std::generic_category()};
    }
    return {};
}

OutputFile::OutputFile(const std::string& path, bool replace) : replace_(replace) {
    if (path == "-") {
        name_ = "standard output";
        stdout_ = true;
        file_ = stdout;
        return;
    }
    name_ = path;
    // No file has an empty name, as open(2) says; without this the temporary
    // would go into the working directory and fail only at the rename.
    if (path.empty()) throw cannot(name_, "cannot create", ENOENT);
    target_ = path;
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists || pathExists(path)) {
        if (exists && S_ISDIR(st.st_mode)) throw fileFailure(name_, "is a directory");
        if (!replace && replacesAFile(path))
            throw fileFailure(name_, "exists; --force replaces it");
        if (exists && !S_ISREG(st.st_mode)) {
            file_ = std::fopen(path.c_str(), "wb");
            if (file_ == nullptr) throw cannot(name_, "cannot open", errno);
            done_ = false;
            return;
        }
        target_ = resolveLink(path);
    }
    openTemporary(target_);
    // A replaced file keeps its permissions.
    if (exists) ::fchmod(::fileno(file_), st.st_mode & 07777);
}

// Creates a file beside target, named "." + its name + "." + six letters,
// that no file has, with mode 0666 less the umask, and lists it for the
// signal waiter: under the lock, so that a signal between the creation and
// the listing still finds it.
void OutputFile::openTemporary(const std::string& target) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::minstd_rand random(std::random_device{}());
    const std::size_t slash = target.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string name = target.substr(0, base) + "." + target.substr(base) + ".XXXXXX";
    const std::lock_guard<std::mutex> lock(temporariesMutex);
    int fd = -1;
    for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt) {
        for (std::size_t i = name.size() - 6; i < name.size(); ++i)
            name[i] = kLetters[random() % (sizeof kLetters - 1)];
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw cannot(name_, "cannot create", errno);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        const int error = errno;
        ::close(fd);
        ::unlink(name.c_str());
        throw cannot(name_, "cannot create", error);
    }
    temporary_ = name;
    temporaries.insert(temporary_);
    done_ = false;
}

OutputFile::~OutputFile() {
    abandon();
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (file_ == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
        throwWriteError(errno);
}

void OutputFile::throwWriteError(int error) const {
    // A reader that went away ends the tool as it ends any filter.
    if (stdout_ && error == EPIPE) dieOf(SIGPIPE);
    throw cannot(name_, "cannot write", error);
}

void OutputFile::commit() {
    if (stdout_) {
        if (std::fflush(stdout) != 0) throwWriteError(errno);
        return;
    }
    if (done_) return;
    std::FILE* file = file_;
    file_ = nullptr;
    int error = std::fflush(file) == 0 ? 0 : errno;
    // Before the rename: a rename that reaches the disk before the data would
    // leave an empty file under the output's name after a crash.
    if (error == 0 && !inPlace() && syncOutputs && ::fsync(::fileno(file)) != 0) error = errno;
    if (std::fclose(file) != 0 && error == 0) error = errno;
    if (error != 0) {
        abandon();
        throwWriteError(error);
    }
    if (!inPlace()) publish();
    done_ = true;
}

// Renames the temporary into place, refusing to replace a file unless asked,
// then syncs the folder so that the new name survives a crash too.
void OutputFile::publish() {
    int renamed = 0;
    if (replace_) {
        renamed = std::rename(temporary_.c_str(), target_.c_str());
    } else {
        renamed =
            ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
        // A file system without RENAME_NOREPLACE: a hard link refuses to replace too.
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
            renamed = ::link(temporary_.c_str(), target_.c_str());
            if (renamed == 0) ::unlink(temporary_.c_str());
        }
    }
    if (renamed != 0) {
        const int error = errno;
        abandon();
        if (error == EEXIST) throw fileFailure(name_, "exists; --force replaces it");
        throw cannot(name_, "cannot rename into place", error);
    }
    unlistTemporary(temporary_);
    done_ = true;
    if (syncOutputs) {
        if (const int error = syncFolder(folderOf(target_)); error != 0)
            throw cannot(name_, "written, but its folder cannot be synced", error);
    }
}

void OutputFile::abandon() {
    if (stdout_) {
        std::fflush(stdout);
        return;
    }
    if (done_) return;
    done_ = true;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!inPlace()) {
        ::unlink(temporary_.c_str());
        unlistTemporary(temporary_);
    }
}

void removeTemporariesOnSignals() {
    // Blocked here, before any other thread starts, so that every thread
    // inherits the mask and only the waiter below takes these signals: it may
    // take a lock, which a signal handler may not.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : kEndingSignals) sigaddset(&signals, signal);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int signal = 0;
        if (::sigwait(&signals, &signal) == 0) dieOf(signal);
    }).detach();
}

}  // namespace quib::cli
