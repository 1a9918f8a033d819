// The one reader of VELTO_NUM_THREADS; the Python package asks the library
// through velto_get_num_threads instead of parsing it again.

#include "num_threads.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace velto {

namespace {

int g_num_threads = 0;
// Until the host sets the number, the environment may.
bool g_num_threads_set = false;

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

void set_session_threads(int num_threads) {
    g_num_threads = num_threads;
    g_num_threads_set = true;
}

int session_threads() { return g_num_threads_set ? g_num_threads : threads_from_environment(); }

}  // namespace velto
