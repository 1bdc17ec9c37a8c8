// A minimal check framework for the Win32 test programs, which run under wine
// without GoogleTest: CHECK records a failure with its line and goes on; the
// program's exit status is 1 when any check failed.
#pragma once

#include <cstdio>

namespace quibwin32 {

inline int& failureCount() {
    static int count = 0;
    return count;
}

inline bool check(bool ok, const char* expression, const char* file, int line) {
    if (!ok) {
        ++failureCount();
        std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, expression);
    }
    return ok;
}

// Integers of any type, compared and shown as 64-bit signed values.
template <typename A, typename B>
bool checkEqual(const A& a, const B& b, const char* ea, const char* eb, const char* file,
                int line) {
    const long long x = static_cast<long long>(a), y = static_cast<long long>(b);
    if (x == y) return true;
    ++failureCount();
    std::fprintf(stderr, "%s:%d: check failed: %s == %s (%lld, %lld)\n", file, line, ea, eb, x, y);
    return false;
}

inline int finish(const char* program) {
    if (failureCount() == 0) {
        std::printf("%s: all checks passed\n", program);
        return 0;
    }
    std::fprintf(stderr, "%s: %d check(s) failed\n", program, failureCount());
    return 1;
}

}  // namespace quibwin32

#define CHECK(expression) \
    ::quibwin32::check(static_cast<bool>(expression), #expression, __FILE__, __LINE__)
#define CHECK_EQ(a, b) ::quibwin32::checkEqual((a), (b), #a, #b, __FILE__, __LINE__)
