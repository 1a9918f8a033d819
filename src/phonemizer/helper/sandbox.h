// What the phonemizer helper gives up before it reads any text.
#pragma once

#include <sys/types.h>

namespace velto_helper {

// Dies with the parent (parent_pid: the process that started it), closes
// every descriptor above the socket, sets resource limits (address space,
// CPU time, open files, file size, no core dumps), becomes undumpable, sets
// no-new-privileges and installs a seccomp filter that kills the process on
// execve, sockets, opening files for writing or changing the file system,
// ptrace, io_uring and signals to other processes. Returns false when any
// step fails; the helper must then stop.
bool enter_sandbox(pid_t parent_pid);

}  // namespace velto_helper
