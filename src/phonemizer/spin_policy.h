// How long the library looks for a helper's reply without sleeping. A spin
// saves the wake-up of a blocked process (about as long as the round trip
// itself) when the reply is about to come; it wastes a core when the reply is
// far off, and on a machine with more runnable threads than CPUs it can keep
// the helper itself from running. So the spin lasts about as long as a reply
// of that length usually takes, and not at all when the machine is
// oversubscribed or the last spins came up empty.
#pragma once

#include <cstddef>
#include <cstdint>

#include "phonemizer_protocol.h"

namespace velto::phonemizer {

class spin_policy {
public:
    // How long to spin for the reply to a request of length bytes (0: sleep
    // at once), on a machine with CPUs to spare (machine_oversubscribed says
    // whether it has).
    int64_t budget_ns(size_t length);

    // What a wait for a reply to length bytes took, and the spin it had.
    void record(size_t length, int64_t elapsed_ns, int64_t budget_ns);

    // A reply that has not come within this long is not worth spinning for.
    static constexpr int64_t MAX_SPIN_NS = phonemizer_protocol::SPIN_NS;

private:
    // The usual time of a reply, per byte of the request plus a fixed share
    // for the round trip itself, learnt from the replies.
    static constexpr int64_t ROUND_TRIP_BYTES = 32;
    static int64_t units_of(size_t length);
    int64_t unit_ns_ = 500;
    // Spins skipped after the last spins came up empty; doubles with each
    // empty one, up to MAX_SKIPPED.
    int skip_ = 0;
    int skipped_ = 0;
    static constexpr int MAX_SKIPPED = 64;
};

// Where the count of runnable threads comes from: /proc/loadavg open for
// reading (-1: opened for each count), and the machine's CPUs (0: asked for
// each count). A process that loses /proc and sysconf's files (the helper in
// its sandbox) keeps both from before.
struct load_source {
    int load_average = -1;
    long cpus = 0;
};

// Whether the machine has more runnable threads than CPUs, as the kernel
// counted them within the last few milliseconds; a count that cannot be read
// says no.
bool machine_oversubscribed(const load_source &source = {});

}  // namespace velto::phonemizer
