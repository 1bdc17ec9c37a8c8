/*
 * Shows the state of batch work as one line on standard error that is overwritten in place.
 * Workers only raise two atomic counters through done(), while a thread of the object's own
 * redraws the line about every 200 ms. stop(), also run by the destructor, ends that thread before
 * it draws the last frame and clears the line. A disabled object starts no thread and prints
 * nothing, but still counts.
 */
#include "commands/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quib::cli {

namespace {

// Falls back to 80 when the size cannot be read or is under 20 columns.
unsigned terminalColumns() {
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

// Rounds to whole seconds first: 59.6 gives 1:00, 3725 gives 1:02:05.
std::string clock(double seconds) {
    const long s = std::lround(seconds);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

}  // namespace

bool stderrIsTerminal() {
    const char* term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) != 0 && (term == nullptr || std::strcmp(term, "dumb") != 0);
}

Progress::Progress(std::size_t total, bool enabled, const char* unit)
    : total_(total), enabled_(enabled), unit_(unit), start_(std::chrono::steady_clock::now()) {
    if (!enabled_) return;
    // The first line at once, however soon the work is over.
    draw();
    painter_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            // Waiting releases the mutex, so stop() can set stopping_ meanwhile; a spurious wake
            // merely draws a frame early.
            wake_.wait_for(lock, std::chrono::milliseconds(200));
            if (!stopping_) draw();
        }
    });
}

Progress::~Progress() {
    stop();
}

void Progress::done(bool failed) {
    done_.fetch_add(1);
    if (failed) failed_.fetch_add(1);
}

void Progress::stop() {
    if (!enabled_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The destructor after an explicit stop() ends here; a second join would throw.
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined before drawing, so the painter cannot put a frame back after the line is cleared.
    painter_.join();
    // The last frame shows where the work ended, however soon after the
    // frame before it that came; then the bar makes way for the summary.
    draw();
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

double Progress::elapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::draw() {
    const std::string text =
        line(done_.load(), total_, failed_.load(), elapsedSeconds(), terminalColumns(), unit_);
    // The erase after the text removes what a longer previous line left behind.
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
}

// Expects done to be at most total, since total - done and width - filled are unsigned.
std::string Progress::line(std::size_t done, std::size_t total, std::size_t failed, double seconds,
                           unsigned columns, const char* unit) {
    char figures[160];
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    // 30 of 120 done in 10 s is 3 a second, so the 90 left show as 0:30.
    const std::string left =
        done == 0 || rate <= 0 ? "--:--" : clock(static_cast<double>(total - done) / rate);
    std::snprintf(figures, sizeof figures, " %zu/%zu  %.1f %s/s  %s left", done, total, rate, unit,
                  left.c_str());
    std::string tail = figures;
    if (failed != 0) tail += "  " + std::to_string(failed) + " failed";
    // The bar takes what the figures leave, within reason.
    const int room = static_cast<int>(columns) - 1 - static_cast<int>(tail.size()) - 2;
    // Too narrow for a bar, so the figures go alone, without their leading space. At 80 columns, a
    // tail of 40, the brackets and one spare column leave room for 37.
    if (room < 10) return tail.substr(1);
    const auto width = static_cast<std::size_t>(room > 50 ? 50 : room);
    // No work at all shows a full bar and avoids dividing by zero; 30 of 120 at width 37 fills 9.
    const std::size_t filled = total == 0 ? width : width * done / total;
    std::string bar;
    bar.reserve(width + 2 + tail.size());
    bar.push_back('[');
    bar.append(filled, '#');
    bar.append(width - filled, '.');
    bar.push_back(']');
    bar.append(tail);
    return bar;
}

}  // namespace quib::cli
