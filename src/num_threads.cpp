// The one reader of VELTO_NUM_THREADS; the Python package asks the library
// through velto_get_num_threads instead of parsing it again.

#include "num_threads.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace velto {

namespace {

// Until the host sets the number (kept as number + 1), the environment may.
std::atomic<int64_t> g_num_threads_plus_one{0};

// Anything but a whole decimal number from 0 to INT_MAX is ignored, leaving
// ONNX Runtime's choice.
int threads_from_environment() {
    const char *value = std::getenv("VELTO_NUM_THREADS");
    if (value == nullptr || *value < '0' || *value > '9') {
        return 0;
    }
    errno = 0;
    char *end = nullptr;
    const long number = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || number > INT_MAX) {
        return 0;
    }
    return static_cast<int>(number);
}

}  // namespace

void set_session_threads(int num_threads) { g_num_threads_plus_one.store(int64_t{num_threads} + 1); }

int session_threads() {
    const int64_t set = g_num_threads_plus_one.load();
    return set > 0 ? static_cast<int>(set - 1) : threads_from_environment();
}

}  // namespace velto
