#include "spin_policy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "phonemizer_protocol.h"

namespace velto::phonemizer {
namespace {

// Reading the count costs a few microseconds, so it is read again only after
// this long.
constexpr int64_t RECOUNT_NS = 20'000'000;

std::atomic<int64_t> g_counted_at{-RECOUNT_NS};
std::atomic<bool> g_oversubscribed{false};

// The runnable threads of the machine, from the fourth field of
// /proc/loadavg ("running/total"); -1 when it cannot be read.
int runnable_threads(int load_average) {
    const int fd = load_average >= 0 ? load_average : open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[128];
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (fd != load_average) {
        close(fd);
    }
    if (n <= 0) {
        return -1;
    }
    text[n] = '\0';
    int running = -1;
    return std::sscanf(text, "%*s %*s %*s %d/", &running) == 1 ? running : -1;
}

}  // namespace

bool machine_oversubscribed(const load_source &source) {
    const int64_t now = phonemizer_protocol::monotonic_ns();
    int64_t counted = g_counted_at.load(std::memory_order_relaxed);
    if (now - counted >= RECOUNT_NS && g_counted_at.compare_exchange_strong(counted, now)) {
        const long cpus = source.cpus > 0 ? source.cpus : sysconf(_SC_NPROCESSORS_ONLN);
        const int running = runnable_threads(source.load_average);
        // The count includes the thread reading it, which is about to sleep
        // or spin in the helper's place.
        g_oversubscribed.store(running > 0 && cpus > 0 && running - 1 > cpus, std::memory_order_relaxed);
    }
    return g_oversubscribed.load(std::memory_order_relaxed);
}

int64_t spin_policy::units_of(size_t length) {
    constexpr size_t MOST_BYTES = size_t{1} << 20;
    return static_cast<int64_t>(std::min(length, MOST_BYTES)) + ROUND_TRIP_BYTES;
}

int64_t spin_policy::budget_ns(size_t length) {
    if (skipped_ < skip_) {
        ++skipped_;
        return 0;
    }
    // Twice the usual time leaves room for the ordinary spread of replies.
    const int64_t usual = unit_ns_ * units_of(length);
    return usual <= MAX_SPIN_NS ? std::min(2 * usual, MAX_SPIN_NS) : 0;
}

void spin_policy::record(size_t length, int64_t elapsed_ns, int64_t budget_ns) {
    if (budget_ns > 0) {
        skipped_ = 0;
        skip_ = elapsed_ns <= budget_ns ? 0 : std::clamp(2 * skip_, 1, MAX_SKIPPED);
    }
    const int64_t seen = std::max<int64_t>(1, elapsed_ns / units_of(length));
    unit_ns_ += (seen - unit_ns_) / 8;
}

}  // namespace velto::phonemizer
