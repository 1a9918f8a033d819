// What became of a phonemizer helper, in the words the library's log lines
// quote: "was killed by signal 11 (Segmentation fault)", "did not answer
// within 5000 ms and was ended".
#pragma once

#include <cstddef>

#include "channel.h"

namespace velto::phonemizer {

struct failure_text {
    char text[256] = "";
};

void set_failure(failure_text &failure, const char *format, ...) __attribute__((format(printf, 2, 3)));

// How a helper ended, from its wait status, including the exit statuses the
// helper stops with on its own.
void describe_wait_status(int status, char *out, size_t size);

// A conversation that failed with what (not done): a stall, a broken socket
// (error_number, the errno it left) or the helper's end, told by ended_how.
void describe_failed_transfer(failure_text &failure, transfer what, int timeout_ms, int error_number,
                              const char *ended_how);

}  // namespace velto::phonemizer
