// A phonemizer helper as a process: found, spawned with only its socket,
// ended and collected. Written for a host we know nothing about: it may run
// threads (so the helper is started with posix_spawn, never a bare fork),
// hold descriptors without close-on-exec (the helper gets only its socket),
// ignore SIGCHLD or reap children itself, close or reuse descriptor numbers,
// or fork (a child process only closes what it inherited of its parent's
// helper). The helper is signalled and waited for only through its pidfd,
// never by its process id, which after the host collected it may name
// another process. A helper whose pidfd cannot be had (an old kernel,
// valgrind) is never signalled: its socket closes and it ends, and it is
// collected only as a zombie that still has its start time.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "failure_text.h"

namespace velto::phonemizer {

// Which file a descriptor is, to tell it from another that took its number.
struct descriptor_identity {
    dev_t device = 0;
    ino_t inode = 0;
};

struct helper_process {
    pid_t pid = 0;  // 0: none (kept for tests and lines; never signalled)
    int socket = -1;
    int pidfd = -1;   // -1 where the kernel has no pidfds
    pid_t owner = 0;  // getpid() of the process that uses it
    // Started by the process we were forked from, which alone can wait for
    // it: we end it through its pidfd and leave it to that process.
    bool adopted = false;
    descriptor_identity socket_identity;
    descriptor_identity pidfd_identity;
    // Without a pidfd: when the process started (/proc/PID/stat), to know
    // it again before it is collected.
    unsigned long long start_time = 0;
};

// Starts a helper whose espeak-ng reads data_path (null: espeak-ng's
// default) into helper, owned by this process. On false, failure says why.
bool spawn_helper(helper_process &helper, const char *data_path, failure_text &failure);

// Ends the helper at once, collects it if it is this process's child, and
// leaves helper empty; status_text (if given) receives how it ended. A
// helper this process neither started nor adopted (we were forked) is not
// ours: its descriptors are only closed.
void end_helper(helper_process &helper, char *status_text = nullptr, size_t size = 0);

// SIGKILL through the pidfd, so that it can never reach another process.
void kill_through_pidfd(const helper_process &helper);

// Whether the helper's socket and pidfd are still the files they were at its
// start. A host may close a descriptor of ours and reuse its number (or dup2
// over it); such a number is the host's now, and is forgotten here (set to
// -1) without being closed or used. False when the socket was lost so: the
// helper is as good as dead.
bool descriptors_still_ours(helper_process &helper);

// Whether the child behind pidfd has ended and is collected now (or was
// collected by the host already). Never blocks.
bool collect_if_ended(int pidfd);

void close_descriptor(int &fd);

}  // namespace velto::phonemizer
