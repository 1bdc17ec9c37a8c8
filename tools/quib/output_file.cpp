#include "output_file.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "failure.hpp"

namespace quibcli {

OutputFile::OutputFile(const std::string& path, bool replace) {
    if (path == "-") {
        name_ = "standard output";
        stdout_ = true;
        return;
    }
    name_ = path;
    if (!file_.open(path, replace)) throw failure();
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
    throw fileFailure(name_, "cannot write: " + errnoText(error != 0 ? error : EIO));
}

void OutputFile::commit() {
    if (stdout_) {
        if (std::fflush(stdout) != 0) throwWriteError(errno);
        return;
    }
    if (!file_.commit()) throw failure();
}

void OutputFile::abandon() {
    if (stdout_) {
        std::fflush(stdout);
        return;
    }
    file_.abandon();
}

void removeTemporariesOnSignals() {
    // Blocked here, before any other thread starts, so that every thread
    // inherits the mask and only the waiter below takes these signals: it may
    // take a lock, which a signal handler may not.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int signal = 0;
        if (::sigwait(&signals, &signal) != 0) return;
        quib::removeOpenTemporaries();
        // Die of the signal, as the caller expects.
        std::signal(signal, SIG_DFL);
        ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        ::raise(signal);
        ::_exit(128 + signal);
    }).detach();
}

}  // namespace quibcli
