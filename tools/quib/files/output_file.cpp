#include "output_file.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>

#include "failure.hpp"

namespace quibcli {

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

}  // namespace

OutputFile::OutputFile(const std::string& path, bool replace) {
    if (path == "-") {
        name_ = "standard output";
        stdout_ = true;
        return;
    }
    name_ = path;
    // Listed under the lock, so that a signal between the creation and the
    // listing still finds it.
    const std::lock_guard<std::mutex> lock(temporariesMutex);
    if (!file_.open(path.c_str(), replace)) throw failure();
    if (!file_.inPlace()) temporaries.insert(file_.temporaryPath());
}

OutputFile::~OutputFile() {
    abandon();
}

Failure OutputFile::failure() const {
    if (file_.failure() == quib::AtomicFile::Failure::exists)
        return fileFailure(name_, "exists; --force replaces it");
    return fileFailure(name_, file_.cause());
}

void OutputFile::write(std::span<const std::uint8_t> bytes) {
    if (stdout_) {
        if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
            throwWriteError(errno);
        return;
    }
    if (!file_.write(bytes.data(), bytes.size())) throw failure();
}

void OutputFile::throwWriteError(int error) const {
    // A reader that went away ends the tool as it ends any filter.
    if (stdout_ && error == EPIPE) dieOf(SIGPIPE);
    throw fileFailure(name_, "cannot write: " + errnoText(error != 0 ? error : EIO));
}

void OutputFile::commit() {
    if (stdout_) {
        if (std::fflush(stdout) != 0) throwWriteError(errno);
        return;
    }
    const std::string temporary = file_.temporaryPath();
    const bool committed = file_.commit();
    if (!temporary.empty()) unlistTemporary(temporary);
    if (!committed) throw failure();
}

void OutputFile::abandon() {
    if (stdout_) {
        std::fflush(stdout);
        return;
    }
    file_.abandon();
    if (!file_.inPlace()) unlistTemporary(file_.temporaryPath());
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

}  // namespace quibcli
