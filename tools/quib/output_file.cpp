#include "output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "failure.hpp"

namespace quibcli {

namespace {

// Read before any thread starts: umask() can only be read by setting it.
const mode_t kUmask = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}();

// Temporaries a signal handler may remove: fixed storage, since the handler
// can neither lock nor allocate. A slot is free (0), being changed (1) or
// holds a live path (2).
constexpr int kCleanupSlots = 512;
constexpr std::size_t kCleanupPathMax = 4096;
std::atomic<int> gSlotState[kCleanupSlots];
char gSlotPath[kCleanupSlots][kCleanupPathMax];

int claimCleanupSlot(const std::string& path) {
    if (path.size() >= kCleanupPathMax) return -1;
    for (int i = 0; i < kCleanupSlots; ++i) {
        int expected = 0;
        if (gSlotState[i].compare_exchange_strong(expected, 1)) {
            std::memcpy(gSlotPath[i], path.c_str(), path.size() + 1);
            gSlotState[i].store(2);
            return i;
        }
    }
    return -1;
}

void releaseCleanupSlot(int slot) {
    if (slot < 0) return;
    gSlotState[slot].store(1);
    gSlotState[slot].store(0);
}

extern "C" void removeTemporariesAndDie(int signal) {
    for (int i = 0; i < kCleanupSlots; ++i) {
        if (gSlotState[i].load() == 2) ::unlink(gSlotPath[i]);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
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
    cleanupSlot_ = claimCleanupSlot(temporary_);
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
        releaseCleanupSlot(cleanupSlot_);
        cleanupSlot_ = -1;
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
        releaseCleanupSlot(cleanupSlot_);
        cleanupSlot_ = -1;
    }
}

void removeTemporariesOnSignals() {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        std::signal(signal, removeTemporariesAndDie);
    }
}

}  // namespace quibcli
