// What the phonemizer helper gives up before it reads any text, in two
// steps: before espeak-ng starts, and once it runs.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace velto_helper {

// Dies with the parent (parent_pid: the process that started it), closes
// every descriptor above the socket, sets resource limits (address space,
// CPU time, open files, file size, no core dumps), becomes undumpable, gives
// up root and every capability, sets no-new-privileges, limits the file
// system to reading data_dir and the locale files (Landlock, where the
// kernel has it) and installs the start-up allow-list (refusal: what a call
// outside it gets). *statm receives the helper's own /proc/self/statm, opened
// before /proc is out of reach, *handshake_flags the protocol's SANDBOX_
// flags. False when any step fails; the helper must then stop.
bool enter_sandbox(pid_t parent_pid, const char *data_dir, uint32_t refusal, int *statm, uint32_t *handshake_flags);

// Once espeak-ng has started: the serving allow-list, for every thread (no
// more threads, no signal set-up).
bool enter_serving_sandbox(uint32_t refusal);

}  // namespace velto_helper
