// `velto serve`: the command's service mode.
#pragma once

#include <span>

namespace velto_cli {

// Serves until SIGTERM or SIGINT; the exit status (0 after a clean stop).
int run_serve(std::span<const char *const> args);

}  // namespace velto_cli
