// On Linux the shared library's load and unload hooks stand in for the
// system's process attach and detach calls of DllMain.
#include "host/entry_points.hpp"

namespace {

[[gnu::constructor]] void libraryLoaded() {
    DllMain(nullptr, 1, nullptr);
}
[[gnu::destructor]] void libraryUnloaded() {
    DllMain(nullptr, 0, nullptr);
}

}  // namespace
