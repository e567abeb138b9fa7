// SPDX-License-Identifier: MIT
#include "app/cores.hpp"

#include <sched.h>

// Counts the affinity mask: a process pinned to 2 of 8 cores gets 2; failure gives 1.
unsigned usable_cores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) {
        return 1;
    }
    const int count = CPU_COUNT(&cores);
    return count > 1 ? static_cast<unsigned>(count) : 1;
}
