// The thread count the command's voices load with when no --threads asks.
// ONNX Runtime's own choice, a pool of one spinning thread per core, makes
// the voice load slowly (a short sentence took 1.6 times as long with 15
// cores) and is no faster than four threads for the bundled voice's small
// model; a fixed count also keeps idle threads from spinning.
#pragma once

#include <algorithm>
#include <cstdlib>

#include "usable_cpus.h"
#include "velto.h"

namespace velto_cli {

constexpr int DEFAULT_THREADS = 4;

// Unless VELTO_NUM_THREADS chooses.
inline void choose_default_threads() {
    if (std::getenv("VELTO_NUM_THREADS") == nullptr) {
        velto_set_num_threads(std::min(DEFAULT_THREADS, velto::usable_cpus()));
    }
}

}  // namespace velto_cli
