#include "spare_pool.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "channel.h"
#include "phonemizer_protocol.h"

namespace velto::phonemizer {
namespace {

using phonemizer_protocol::monotonic_ms;

// Where each spare stands. A child takes a spare by moving it to taken; this
// process writes to a spare only while it holds it as sending, so that no
// request of its own reaches a helper a child already speaks to, and a child
// learns from the state whether an answer waits for it.
enum spare_state : int { spare_idle = 0, spare_answer_waiting, spare_sending, spare_taken, spare_gone };

struct spare_board {
    int next;  // the next spare a child draws
    int states[MAX_SPARE_HELPERS];
};
static_assert(sizeof(spare_board) <= 4096, "one page");

struct spare_pool {
    std::vector<helper_process> helpers;
    spare_board *board = nullptr;  // a shared anonymous page
    pid_t owner = 0;               // getpid() of the process that started them
};

spare_pool g_spares;

std::atomic_ref<int> state_of(size_t spare) { return std::atomic_ref<int>(g_spares.board->states[spare]); }

// The pidfds of the spares this process let go of; each is collected once it
// has ended. Waiting through the pidfd, not the process id, cannot collect
// another child of the host's that took the id of a spare the host had
// collected itself. A child forked from this process drops its copy.
struct released_spares {
    std::vector<int> pidfds;
    pid_t owner = 0;  // getpid() of the process they are children of
};
released_spares g_released;

void close_spare(helper_process &spare) {
    close_descriptor(spare.socket);
    close_descriptor(spare.pidfd);
}

// Drops the list inherited from the process we were forked from: its
// spares are not our children.
void forget_inherited_released_spares() {
    if (g_released.owner == getpid()) {
        return;
    }
    for (int pidfd : g_released.pidfds) {
        close(pidfd);
    }
    g_released = released_spares{};
    g_released.owner = getpid();
}

// Stops talking to a spare; it is collected once it has ended.
void let_go(helper_process &spare) {
    close_descriptor(spare.socket);
    if (spare.pidfd >= 0) {
        forget_inherited_released_spares();
        g_released.pidfds.push_back(spare.pidfd);
        spare.pidfd = -1;
    }
}

// Claims a spare for this child once the parent is not writing to it, and
// says how many answers wait in it: -1 when it is gone, or when the parent
// never finished writing to it (it died in the middle).
int claim_spare(size_t spare, int timeout_ms) {
    const int64_t deadline = monotonic_ms() + timeout_ms;
    std::atomic_ref<int> state = state_of(spare);
    for (int seen = state.load();;) {
        if (seen == spare_idle || seen == spare_answer_waiting) {
            if (state.compare_exchange_weak(seen, spare_taken)) {
                return seen == spare_answer_waiting ? 1 : 0;
            }
            continue;
        }
        if (seen != spare_sending || monotonic_ms() > deadline) {
            return -1;
        }
        sched_yield();
        seen = state.load();
    }
}

}  // namespace

int start_spares(int count, const char *data_path) {
    release_spares();
    void *shared = mmap(nullptr, sizeof *g_spares.board, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        return 0;
    }
    g_spares.board = static_cast<spare_board *>(shared);  // zero-filled: every spare idle
    g_spares.owner = getpid();
    const int wanted = std::min(count, MAX_SPARE_HELPERS);
    g_spares.helpers.reserve(static_cast<size_t>(wanted));
    failure_text unused;  // how many started is all the caller learns
    for (int i = 0; i < wanted; ++i) {
        helper_process spare;
        if (!spawn_helper(spare, data_path, unused)) {
            break;
        }
        if (spare.pidfd < 0) {
            end_helper(spare);  // our child, just started: collected at once
            break;
        }
        g_spares.helpers.push_back(spare);
    }
    return static_cast<int>(g_spares.helpers.size());
}

void release_spares() {
    const bool ours = g_spares.owner == getpid();
    for (helper_process &spare : g_spares.helpers) {
        if (ours) {
            let_go(spare);
        } else {
            close_spare(spare);
        }
    }
    if (g_spares.board != nullptr) {
        munmap(g_spares.board, sizeof *g_spares.board);
    }
    g_spares = spare_pool{};
}

// One collected by the host is forgotten too.
void collect_released_spares() {
    forget_inherited_released_spares();
    std::erase_if(g_released.pidfds, [](int pidfd) {
        const bool gone = collect_if_ended(pidfd);
        if (gone) {
            close(pidfd);
        }
        return gone;
    });
}

bool adopt_spare(helper_process &helper, int *answers_waiting, int timeout_ms) {
    if (g_spares.board == nullptr || g_spares.owner == getpid()) {
        return false;
    }
    const int drawn = std::atomic_ref<int>(g_spares.board->next).fetch_add(1);
    helper_process chosen{};
    int answers = 0;
    if (drawn >= 0 && static_cast<size_t>(drawn) < g_spares.helpers.size()) {
        const size_t spare = static_cast<size_t>(drawn);
        answers = claim_spare(spare, timeout_ms);
        if (answers >= 0) {
            std::swap(chosen, g_spares.helpers[spare]);
        }
    }
    release_spares();
    if (chosen.pid == 0) {
        return false;
    }
    helper = chosen;
    helper.owner = getpid();
    helper.adopted = true;
    *answers_waiting = answers;
    return true;
}

void send_to_idle_spares(const char *request, size_t length, int timeout_ms) {
    if (g_spares.owner != getpid()) {
        return;
    }
    for (size_t i = 0; i < g_spares.helpers.size(); ++i) {
        helper_process &spare = g_spares.helpers[i];
        int expected = spare_idle;
        if (spare.pid == 0 || !state_of(i).compare_exchange_strong(expected, spare_sending)) {
            continue;
        }
        if (send_all(spare.socket, request, length, monotonic_ms() + timeout_ms) != transfer::done) {
            kill_through_pidfd(spare);
            let_go(spare);
            spare = helper_process{};
        }
        state_of(i).store(spare.pid == 0 ? spare_gone : spare_answer_waiting);
    }
}

std::vector<pid_t> spare_pids() {
    std::vector<pid_t> pids;
    for (const helper_process &spare : g_spares.helpers) {
        pids.push_back(spare.pid);
    }
    return pids;
}

}  // namespace velto::phonemizer
