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

// fork() for a batch worker, with no handled signal let in until both sides
// are set: the parent passes signals on to the new child, and the child
// starts with no temporary file and no children of its own, so its handler
// never removes the parent's file or signals its siblings. Returns as fork().
pid_t fork_worker();

}  // namespace velto_cli
