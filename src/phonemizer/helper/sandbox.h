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
// outside it gets). kept receives the files the helper reads later, opened
// before /proc is out of reach (-1 for one that would not open),
// *handshake_flags the protocol's SANDBOX_ flags. False when any step fails;
// the helper must then stop.
struct kept_files {
    int *statm;         // its own /proc/self/statm
    int *load_average;  // /proc/loadavg
};
bool enter_sandbox(pid_t parent_pid, const char *data_dir, uint32_t refusal, kept_files kept,
                   uint32_t *handshake_flags);

// Once espeak-ng has started: the serving allow-list, for every thread (no
// more threads, no signal set-up).
bool enter_serving_sandbox(uint32_t refusal);

}  // namespace velto_helper
