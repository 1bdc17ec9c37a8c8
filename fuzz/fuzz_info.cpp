// fltInfo over arbitrary bytes, as a file that the host opened.
#include <cstdio>
#include <cstdlib>

#include "fuzz/host_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string faults = quib::fuzz::checkInfoInput(data, size);
    if (!faults.empty()) {
        std::fprintf(stderr, "fltInfo: %s\n", faults.c_str());
        std::abort();
    }
    return 0;
}
