// The default number of jobs of a command that works on many cores.
#pragma once

namespace quib::cli {

// The CPUs this process may run on, as sched_getaffinity gives them (taskset
// and cpusets narrow them), at least 1; the machine's count when the
// affinity cannot be read.
unsigned availableCpus();

}  // namespace quib::cli
