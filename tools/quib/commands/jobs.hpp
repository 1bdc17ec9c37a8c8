// How many things the tool does at a time unless told.
#pragma once

namespace quib::cli {

// The CPUs this process may run on (its affinity, as taskset or a container's
// cpuset sets it), at least 1; the machine's count where that cannot be had.
unsigned defaultJobs();

}  // namespace quib::cli
