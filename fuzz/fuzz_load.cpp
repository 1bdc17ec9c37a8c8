// fltLoad over arbitrary bytes: the file's header sets the LoadInfo width and
// height (capped), the input's last bytes the other words (host_checks.hpp).
#include <cstdio>
#include <cstdlib>

#include "fuzz/host_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string faults = quib::fuzz::checkLoadInput(data, size);
    if (!faults.empty()) {
        std::fprintf(stderr, "fltLoad: %s\n", faults.c_str());
        std::abort();
    }
    return 0;
}
