// The progress bar of batch work: count, rate and time left, redrawn a few
// times a second on standard error when that is a terminal; nothing otherwise.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace quib::cli {

class Progress {
  public:
    // unit: what is counted, "files" or "pages".
    Progress(std::size_t total, bool enabled, const char* unit = "files");
    ~Progress();  // stop()
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // One more is done, converted or failed.
    void done(bool failed);
    // Clears the bar; later calls do nothing.
    void stop();
    double elapsedSeconds() const;

    // The bar's line for a terminal of columns columns (for tests of the layout).
    static std::string line(std::size_t done, std::size_t total, std::size_t failed, double seconds,
                            unsigned columns, const char* unit = "files");

  private:
    void draw();

    const std::size_t total_;
    const bool enabled_;
    const char* const unit_;
    const std::chrono::steady_clock::time_point start_;
    std::atomic<std::size_t> done_{0};
    std::atomic<std::size_t> failed_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread painter_;
};

// Whether standard error is a terminal that can take the bar.
bool stderrIsTerminal();

}  // namespace quib::cli
