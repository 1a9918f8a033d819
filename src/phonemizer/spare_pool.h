// Helpers started ahead for the child processes this one is about to fork
// (velto_prepare_forks): a child's first call takes the next one instead of
// starting its own. Which spare is whose is kept in a page this process
// shares with every child forked while the pool exists.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

#include "helper_process.h"

namespace velto::phonemizer {

// Most spares one pool holds.
constexpr int MAX_SPARE_HELPERS = 256;

// Starts count spares (at most MAX_SPARE_HELPERS) whose espeak-ng reads
// data_path (null: the default), in place of any pool held before. Stops at
// the first that cannot start, or that the kernel gives no pidfd (a child
// could end it only by a guess at its process id). Returns how many started.
int start_spares(int count, const char *data_path);

// Stops holding the pool. A spare that a child took lives on with that
// child; one that no process holds any more sees the end of its socket and
// leaves, and is collected by a later collect_released_spares. A pool
// inherited from the process we were forked from is only closed.
void release_spares();

// Collects the spares let go of that have ended since.
void collect_released_spares();

// In a child forked while its parent held a pool: takes the next spare, if
// one is left, into helper (owned by this process, adopted) and closes the
// others. *answers_waiting tells how many answers to its parent's requests
// wait in it. False when there is no pool or no spare for this process.
bool adopt_spare(helper_process &helper, int *answers_waiting, int timeout_ms);

// Sends a request (whole, as the helper reads it) to each spare no child has
// taken and that has not been asked before. A spare's answer is read only by
// the child that takes it, so each is asked once; one that cannot take the
// request is ended and let go.
void send_to_idle_spares(const char *request, size_t length, int timeout_ms);

// For tests: the process ids of the spares this process holds.
std::vector<pid_t> spare_pids();

}  // namespace velto::phonemizer
