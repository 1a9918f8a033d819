// What tests and benchmarks may see and set of the phonemizer client.
#pragma once

#include <sys/types.h>

#include <vector>

namespace velto::phonemizer_client {

// The running helper's process id (0 when none runs for this process).
pid_t helper_pid();

// Those of the helpers started for children (prepare_forks).
std::vector<pid_t> spare_helper_pids();

// The bound on one answer; 0 or less restores the default of 5 s.
void set_reply_timeout_ms(int milliseconds);

}  // namespace velto::phonemizer_client
