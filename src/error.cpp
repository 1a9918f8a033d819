// The last-error store.

#include "error.h"

#include <cstdarg>
#include <cstdio>

#include "log.h"

namespace velto {

namespace {

constexpr int ERROR_SIZE = 512;

// Each thread's own: a host's threads see the errors of their own calls.
thread_local char t_error[ERROR_SIZE];

}  // namespace

void set_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // A message longer than the text is cut, which is what its length result
    // would tell. (The analyzer does not see va_start reach the list.)
    (void)std::vsnprintf(t_error, sizeof t_error, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(args);
    log_error("[velto] ERROR: %s\n", t_error);
}

void clear_error() { t_error[0] = '\0'; }

const char *last_error() { return t_error[0] != '\0' ? t_error : nullptr; }

}  // namespace velto
