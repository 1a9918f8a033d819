/*
 * Puts a helper's end or a failed transfer into short phrases without a subject, which the caller
 * supplies.
 */
#include "failure_text.h"

#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "phonemizer_protocol.h"

namespace velto::phonemizer {

// Text beyond 255 characters is cut, leaving room for the terminating zero.
void set_failure(failure_text &failure, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(failure.text, sizeof failure.text, format, args);
    va_end(args);
}

void describe_wait_status(int status, char *out, size_t size) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        std::snprintf(out, size, "was killed by signal %d (%s)", signal, strsignal(signal));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == phonemizer_protocol::EXIT_SANDBOX_FAILED) {
        std::snprintf(out, size, "could not enter its sandbox");
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == phonemizer_protocol::EXIT_BAD_ARGUMENTS) {
        std::snprintf(out, size, "refused its arguments");
    } else if (WIFEXITED(status)) {
        std::snprintf(out, size, "exited with status %d", WEXITSTATUS(status));
    } else {
        std::snprintf(out, size, "stopped");
    }
}

// The caller passes error_number because later calls may overwrite errno before the text is made.
void describe_failed_transfer(failure_text &failure, transfer what, int timeout_ms, int error_number,
                              const char *ended_how) {
    if (what == transfer::timed_out) {
        set_failure(failure, "did not answer within %d ms and was ended", timeout_ms);
    } else if (what == transfer::broken) {
        set_failure(failure, "could not be reached (%s) and was ended", std::strerror(error_number));
    } else {
        // Both closed and cancelled end up here. The "%s" keeps a percent sign in ended_how from
        // being read as a format.
        set_failure(failure, "%s", ended_how);
    }
}

}  // namespace velto::phonemizer
