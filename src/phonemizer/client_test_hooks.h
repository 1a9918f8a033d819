// What tests and benchmarks may see and set of the phonemizer client.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto::phonemizer_client {

// The process id of the helper returned last (0 when none runs for this
// process).
pid_t helper_pid();

// Helpers in the pool, busy or idle.
size_t helper_count();

// How long a helper may stay idle while another is kept; 0 or less restores
// the default of 30 s.
void set_idle_retire_ms(int64_t milliseconds);

// Those of the helpers started for children (prepare_forks).
std::vector<pid_t> spare_helper_pids();

// How many times a request, or a batch of them, was written and its replies
// waited for, by every thread.
uint64_t round_trips();

// Whether phonemize_batch sends anything (on by default); off, every text
// goes its own round trip, as before batches.
void set_batches(bool on);

// The bound on one answer; 0 or less restores the default of 5 s.
void set_reply_timeout_ms(int milliseconds);

}  // namespace velto::phonemizer_client
