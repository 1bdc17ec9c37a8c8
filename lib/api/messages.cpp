/*
 * Maps the core's results to the public return codes and answers the C interface's small queries:
 * error texts, version, packed row size. Nothing here keeps state, and the static assertions stop
 * the build when the public header disagrees with the project or the core.
 */
#include "api/codes.hpp"
#include "format/file_header.hpp"
#include "format/packed_rows.hpp"

// The header's version is the build's (project() in CMakeLists.txt).
static_assert(QUIB_VERSION_MAJOR == QUIB_BUILD_VERSION_MAJOR &&
                  QUIB_VERSION_MINOR == QUIB_BUILD_VERSION_MINOR &&
                  QUIB_VERSION_PATCH == QUIB_BUILD_VERSION_PATCH,
              "include/quib/quib.h's version macros differ from the project's version");
static_assert(QUIB_MAX_DIMENSION == quib::core::kMaxDimension);

namespace quib::core {

int codeOf(core::Result result) {
    using core::Result;
    switch (result) {
        case Result::ok:
            return QUIB_OK;
        case Result::done:
            return QUIB_DONE;
        case Result::stop:
            return QUIB_ESTOP;
        // Input that ends early gives one public code, whether it ends in the header or in the
        // rows.
        case Result::outOfData:
        case Result::shortHeader:
            return QUIB_ETRUNCATED;
        case Result::readFailed:
        case Result::writeFailed:
            return QUIB_EIO;
        case Result::corrupt:
            return QUIB_ECORRUPT;
        case Result::outOfMemory:
            return QUIB_ENOMEM;
        case Result::badArgument:
            return QUIB_EINVAL;
        case Result::runTooLong:
            return QUIB_ERUNTOOLONG;
    }
    // Reached only by a value that is none of the enumerators.
    return QUIB_EINVAL;
}

}  // namespace quib::core

// Also covers codes that codeOf does not give, such as QUIB_ENOTQUIB and QUIB_ELIMITS. The texts
// are string literals, so the caller must not free them.
extern "C" const char* quib_strerror(int code) {
    switch (code) {
        case QUIB_OK:
            return "success";
        case QUIB_DONE:
            return "every row was given";
        case QUIB_ENOTQUIB:
            return "not a QUIB file";
        case QUIB_ETRUNCATED:
            return "truncated";
        case QUIB_ECORRUPT:
            return "corrupt data";
        case QUIB_ESTOP:
            return "stop code";
        case QUIB_ELIMITS:
            return "over the limits";
        case QUIB_EINVAL:
            return "bad argument";
        case QUIB_ENOMEM:
            return "out of memory";
        case QUIB_EIO:
            return "input or output error";
        case QUIB_ERUNTOOLONG:
            return "a run of pixels too long for any code of the format";
    }
    return "unknown error";
}

extern "C" const char* quib_version(void) {
    return QUIB_VERSION_STRING;
}

extern "C" int quib_version_number(void) {
    // Version 1.2.3 gives 10203; numbers sort like versions while minor and patch stay below 100.
    return QUIB_BUILD_VERSION_MAJOR * 10000 + QUIB_BUILD_VERSION_MINOR * 100 +
           QUIB_BUILD_VERSION_PATCH;
}

// Rounded up without the sum width + 7, which overflows a 32-bit size_t.
extern "C" std::size_t quib_row_bytes(std::uint32_t width) {
    // 1729 pixels give 216 + 1 = 217 bytes, and a width of 0 gives 0.
    return std::size_t{width / 8} + (width % 8 != 0 ? 1 : 0);
}
