// The CPUs this process may run on: its affinity mask, which taskset and
// container limits narrow, rather than every CPU of the machine. Shared by
// the library (the largest thread pool worth starting) and the command (its
// default threads and batch workers).
#pragma once

#include <sched.h>
#include <unistd.h>

#include <climits>

namespace velto {

// At least 1.
inline int usable_cpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
        return CPU_COUNT(&cpus);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 && online < INT_MAX ? static_cast<int>(online) : 1;
}

}  // namespace velto
