/*
 * Builds the problem lines that steps hand back and prints one to standard error behind the
 * program's prefix.
 */
#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "velto.h"

namespace velto_cli {

void report(std::string_view message) {
    std::fprintf(stderr, "velto: %.*s\n", static_cast<int>(message.size()), message.data());
}

problem_text library_error(const std::string &what) {
    const char *message = velto_get_error();
    return what + ": " + (message != nullptr ? message : "unknown error");
}

// Call it before anything else can change errno.
problem_text system_error(const std::string &what, const std::string &path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace velto_cli
