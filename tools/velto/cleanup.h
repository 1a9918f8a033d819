// What the command undoes when a signal ends it: the temporary file it is
// writing is removed, and its batch workers are told to stop, so that
// Ctrl-C, SIGTERM or a hang-up leaves every destination as it was.
#pragma once

#include <sys/types.h>

namespace velto_cli {

// Handles SIGINT, SIGTERM and SIGHUP: undoes the above, then ends the
// process by the same signal.
void install_cleanup_handlers();

// The one temporary file to remove on a signal; nullptr when there is none.
// The path is copied.
void set_temporary_file(const char *path);

// Batch workers to pass a signal on to.
void add_child(pid_t pid);
void remove_child(pid_t pid);

}  // namespace velto_cli
