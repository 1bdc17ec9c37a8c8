// Every form of operator new and delete replaced for a test program, so that
// a test can see what goes through them while a NewWatch lives: the number
// of blocks asked for and the largest. Link new_watch.cpp into the program.
#pragma once

#include <atomic>
#include <cstddef>

namespace quib::test {

struct NewWatch {
    static std::atomic<bool> on;
    static std::atomic<std::size_t> calls;
    static std::atomic<std::size_t> largest;
    NewWatch() {
        calls = 0;
        largest = 0;
        on = true;
    }
    ~NewWatch() { on = false; }
    NewWatch(const NewWatch&) = delete;
    NewWatch& operator=(const NewWatch&) = delete;
};

}  // namespace quib::test
