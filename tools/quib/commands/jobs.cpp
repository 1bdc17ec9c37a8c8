#include "commands/jobs.hpp"

#include <sched.h>

#include <cerrno>
#include <thread>

namespace quib::cli {

unsigned availableCpus() {
    // The kernel refuses a set smaller than its own (EINVAL): the set grows until it fits.
    for (int cpus = 1024; cpus <= 1 << 20; cpus *= 2) {
        cpu_set_t* const set = CPU_ALLOC(cpus);
        if (set == nullptr) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        const int result = ::sched_getaffinity(0, size, set);
        const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
        const int error = errno;
        CPU_FREE(set);
        if (result == 0) return count > 0 ? static_cast<unsigned>(count) : 1u;
        if (error != EINVAL) break;
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1u;
}

}  // namespace quib::cli
