// espeak-ng 1.51 can be made to crash, hang or corrupt memory by text, so it
// runs in a helper process (velto-phonemizer) and the library only talks to
// it. Everything here is written for a host we know nothing about: it may
// run threads (so the helper is started with posix_spawn, never a bare fork),
// hold descriptors without close-on-exec (the helper gets only its socket),
// ignore SIGCHLD or reap children itself (the helper is waited for by its
// own pid, and an already collected status is no error), ignore or catch
// SIGPIPE (nothing here can raise it: MSG_NOSIGNAL), or fork (a child process
// leaves its parent's helper alone and starts its own, or takes one its
// parent started ahead for it).

#include "phonemizer_client.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log.h"
#include "phonemizer_location.h"
#include "phonemizer_protocol.h"

extern char **environ;

namespace velto::phonemizer_client {
namespace {

namespace protocol = phonemizer_protocol;

constexpr const char HELPER_NAME[] = "velto-phonemizer";
// An 8 KB text takes espeak-ng milliseconds; seconds mean it is stuck.
constexpr int DEFAULT_REPLY_TIMEOUT_MS = 5000;
// Reading espeak-ng's data takes tens of milliseconds on a quiet machine.
constexpr int START_TIMEOUT_MS = 10000;
// espeak-ng keeps memory for every voice selection (about 1.3 kB), so a host
// that alternates voices grows its helper; past this growth, or this much
// CPU time, the helper is replaced by a fresh one between two calls.
constexpr uint32_t RETIRE_GROWTH_KB = 8 * 1024;
constexpr uint32_t RETIRE_CPU_MS = 120 * 1000;
// Exit statuses of a helper that stops on its own (src/phonemizer_helper).
constexpr int EXIT_SANDBOX_FAILED = 70;
constexpr int EXIT_BAD_ARGUMENTS = 71;

// Helpers started ahead for children (prepare_forks).
constexpr int MAX_SPARE_HELPERS = 256;

struct helper_process {
    pid_t pid = 0;
    int socket = -1;
    int pidfd = -1;
    pid_t owner = 0;  // getpid() of the process that uses it
    // Started by the process we were forked from, which alone can wait for
    // it: we end it through its pidfd and leave it to that process.
    bool adopted = false;
    bool handshake_pending = false;  // its first words are not read yet
    uint32_t start_rss_kb = 0;
    int answers_pending = 0;  // prepare_voice's answers not read yet
};

helper_process g_helper;

// Where each spare stands, in memory that this process shares with every
// child forked while the pool exists. A child takes a spare by moving it to
// taken; this process writes to a spare only while it holds it as sending,
// so that no request of its own reaches a helper a child already speaks to,
// and a child learns from the state whether an answer waits for it.
enum spare_state : int { spare_idle = 0, spare_answer_waiting, spare_sending, spare_taken, spare_gone };

struct spare_board {
    int next;  // the next spare a child draws
    int states[MAX_SPARE_HELPERS];
};
static_assert(sizeof(spare_board) <= 4096, "one page");

// Helpers this process started for the children it is about to fork.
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
bool g_started = false;
bool g_default_data_path = true;
char g_data_path[4096];
int g_reply_timeout_ms = DEFAULT_REPLY_TIMEOUT_MS;
char g_failure[256];

// Room for one request: header, voice name and text.
char g_request[sizeof(protocol::request_header) + protocol::MAX_VOICE_NAME + protocol::MAX_TEXT];

enum class transfer { done, closed, timed_out, broken };

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void set_failure(const char *format, ...) __attribute__((format(printf, 1, 2)));
void set_failure(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_failure, sizeof g_failure, format, args);
    va_end(args);
}

bool executable(const char *path) { return access(path, X_OK) == 0; }

// VELTO_PHONEMIZER, else beside the library (or the program it is linked
// into), else in the libexec directory of its install tree, else where this
// build put it (static archive only). The path tried first is the one named
// when nothing is found.
void find_helper(char *path, size_t size) {
    const char *chosen = secure_getenv("VELTO_PHONEMIZER");
    if (chosen != nullptr && chosen[0] != '\0') {
        std::snprintf(path, size, "%s", chosen);
        return;
    }
    char beside[4096] = "";
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&find_helper), &info) != 0 && info.dli_fname != nullptr) {
        const char *slash = std::strrchr(info.dli_fname, '/');
        const int dir_length = slash ? static_cast<int>(slash - info.dli_fname) : 1;
        const char *dir = slash ? info.dli_fname : ".";
        std::snprintf(beside, sizeof beside, "%.*s/%s", dir_length, dir, HELPER_NAME);
        if (executable(beside)) {
            std::snprintf(path, size, "%s", beside);
            return;
        }
        std::snprintf(path, size, "%.*s/%s/%s", dir_length, dir, VELTO_PHONEMIZER_LIBEXEC_FROM_LIBDIR, HELPER_NAME);
        if (executable(path)) {
            return;
        }
    }
    const char *built = phonemizer_build_path();
    std::snprintf(path, size, "%s", built != nullptr && executable(built) ? built : beside);
}

void close_descriptor(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Describes how the helper ended: waits for it by its pid (after SIGKILL when
// still alive) and reads its status.
void describe_status(int status, char *out, size_t size) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        std::snprintf(out, size, "was killed by signal %d (%s)", signal, strsignal(signal));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == EXIT_SANDBOX_FAILED) {
        std::snprintf(out, size, "could not enter its sandbox");
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == EXIT_BAD_ARGUMENTS) {
        std::snprintf(out, size, "refused its arguments");
    } else if (WIFEXITED(status)) {
        std::snprintf(out, size, "exited with status %d", WEXITSTATUS(status));
    } else {
        std::snprintf(out, size, "stopped");
    }
}

// Ends the helper at once and collects it; status_text (if given) receives
// how it ended. A helper started by the process this one was forked from is
// not ours: its descriptors are only closed.
void end_helper(char *status_text = nullptr, size_t size = 0) {
    if (g_helper.pid == 0) {
        return;
    }
    close_descriptor(g_helper.socket);
    if (g_helper.owner == getpid() && g_helper.adopted) {
        syscall(SYS_pidfd_send_signal, g_helper.pidfd, SIGKILL, nullptr, 0);
        if (status_text != nullptr) {
            // Only the process that started it learns how it ended.
            std::snprintf(status_text, size, "ended");
        }
    } else if (g_helper.owner == getpid()) {
        if (g_helper.pidfd < 0 || syscall(SYS_pidfd_send_signal, g_helper.pidfd, SIGKILL, nullptr, 0) != 0) {
            kill(g_helper.pid, SIGKILL);
        }
        int status = 0;
        pid_t reaped = 0;
        do {
            reaped = waitpid(g_helper.pid, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        if (status_text != nullptr) {
            if (reaped == g_helper.pid) {
                describe_status(status, status_text, size);
            } else {
                // The host ignores SIGCHLD or collected the status itself.
                std::snprintf(status_text, size, "ended");
            }
        }
    }
    close_descriptor(g_helper.pidfd);
    g_helper = helper_process{};
}

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A reply to an ordinary sentence comes within tens of microseconds, about
// what a blocked process takes to be woken; so the reply is first looked for
// without sleeping, for a bounded time, and only then waited for in poll.
constexpr int64_t SPIN_NS = 200'000;

void pause_briefly() {
    for (int i = 0; i < 16; ++i) {
        __builtin_ia32_pause();
    }
}

// Reads what is there without blocking until something came, the time ran
// out, or the socket reported an end or an error (left to the blocking loop).
void spin_receive(char *&pos, size_t &length) {
    const int64_t until = now_ns() + SPIN_NS;
    while (length > 0) {
        const ssize_t n = recv(g_helper.socket, pos, length, MSG_DONTWAIT);
        if (n > 0) {
            pos += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR) || now_ns() >= until) {
            return;
        }
        pause_briefly();
    }
}

transfer receive(void *buffer, size_t length, int64_t deadline) {
    auto *pos = static_cast<char *>(buffer);
    spin_receive(pos, length);
    while (length > 0) {
        const int64_t left = deadline - now_ms();
        if (left <= 0) {
            return transfer::timed_out;
        }
        pollfd p{g_helper.socket, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno != EINTR) {
            return transfer::broken;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t n = recv(g_helper.socket, pos, length, MSG_DONTWAIT);
        if (n == 0) {
            return transfer::closed;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                continue;
            }
            return errno == ECONNRESET ? transfer::closed : transfer::broken;
        }
        pos += n;
        length -= static_cast<size_t>(n);
    }
    return transfer::done;
}

transfer send_all(int socket, const char *data, size_t length, int64_t deadline) {
    while (length > 0) {
        const ssize_t n = send(socket, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            length -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EPIPE) {
            return transfer::closed;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return errno == ECONNRESET ? transfer::closed : transfer::broken;
        }
        const int64_t left = deadline - now_ms();
        if (left <= 0) {
            return transfer::timed_out;
        }
        pollfd p{socket, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left));
    }
    return transfer::done;
}

// Records what became of a helper whose conversation failed, and ends it.
void fail_helper(transfer what, int timeout_ms) {
    char status[160] = "";
    end_helper(status, sizeof status);
    if (what == transfer::timed_out) {
        set_failure("did not answer within %d ms and was ended", timeout_ms);
    } else if (what == transfer::broken) {
        set_failure("could not be reached (%s) and was ended", std::strerror(errno));
    } else {
        set_failure("%s", status);
    }
}

bool spawn_into(helper_process &helper) {
    char path[4096];
    find_helper(path, sizeof path);
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        set_failure("could not be started (socketpair: %s)", std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], protocol::HELPER_SOCKET_FD);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // espeak-ng's own messages would bypass the host's log settings; they
    // are kept only for someone debugging the helper.
    if (secure_getenv("VELTO_PHONEMIZER_STDERR") == nullptr) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, protocol::HELPER_SOCKET_FD + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char parent_argument[32];
    std::snprintf(parent_argument, sizeof parent_argument, "--parent=%d", static_cast<int>(getpid()));
    char data_argument[sizeof g_data_path + 8];
    std::snprintf(data_argument, sizeof data_argument, "--data=%s", g_data_path);
    char *argv[] = {const_cast<char *>(HELPER_NAME), parent_argument, g_default_data_path ? nullptr : data_argument,
                    nullptr};
    pid_t pid = 0;
    const int error = posix_spawn(&pid, path, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(sockets[1]);
    if (error != 0) {
        close(sockets[0]);
        set_failure("could not be started (%s: %s)", path, std::strerror(error));
        return false;
    }
    helper = helper_process{};
    helper.pid = pid;
    helper.socket = sockets[0];
    helper.owner = getpid();
    helper.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (helper.pidfd >= 0) {
        fcntl(helper.pidfd, F_SETFD, FD_CLOEXEC);
    }
    return true;
}

bool spawn_helper() { return spawn_into(g_helper); }

enum class start_result { started, espeak_failed, failed };

// Waits for espeak-ng to start in a helper just spawned.
start_result await_handshake(int *espeak_result) {
    protocol::reply_header hello{};
    const transfer got = receive(&hello, sizeof hello, now_ms() + START_TIMEOUT_MS);
    if (got != transfer::done || hello.magic != protocol::MAGIC) {
        fail_helper(got == transfer::done ? transfer::closed : got, START_TIMEOUT_MS);
        return start_result::failed;
    }
    *espeak_result = hello.status;
    if (hello.status < 0) {
        end_helper();
        return start_result::espeak_failed;
    }
    g_helper.start_rss_kb = hello.rss_kb;
    return start_result::started;
}

// Spawns a helper and waits for espeak-ng to start in it.
start_result start_helper(int *espeak_result) {
    if (!spawn_helper()) {
        return start_result::failed;
    }
    return await_handshake(espeak_result);
}

void log_start_failure() {
    log_error("espeak-ng could not start with the data in %s: the phonemizer %s\n",
              g_default_data_path ? "(default)" : g_data_path, g_failure);
}

void retire_if_grown(const protocol::reply_header &reply) {
    if (reply.rss_kb > g_helper.start_rss_kb + RETIRE_GROWTH_KB || reply.cpu_ms > RETIRE_CPU_MS) {
        end_helper();
    }
}

// Reads the answers to prepare_voice's requests. Whatever they say, the next
// request selects its voice again if it must, and reports a refusal itself;
// a helper that cannot give them is ended quietly, as no text was lost with
// it.
void collect_pending_answers() {
    for (; g_helper.pid != 0 && g_helper.answers_pending > 0; --g_helper.answers_pending) {
        protocol::reply_header reply{};
        const transfer got = receive(&reply, sizeof reply, now_ms() + g_reply_timeout_ms);
        if (got != transfer::done || reply.magic != protocol::MAGIC || reply.count != 0) {
            end_helper();
            return;
        }
        retire_if_grown(reply);
    }
}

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

// Collects the spares let go of that have ended since; one collected by the
// host is forgotten.
void collect_released_spares() {
    forget_inherited_released_spares();
    std::erase_if(g_released.pidfds, [](int pidfd) {
        siginfo_t info{};
        const int waited = waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
        const bool gone = (waited == 0 && info.si_pid != 0) || (waited < 0 && errno == ECHILD);
        if (gone) {
            close(pidfd);
        }
        return gone;
    });
}

// Stops holding the pool. A spare that a child took lives on with that
// child; one that no process holds any more sees the end of its socket and
// leaves. A pool inherited from the process we were forked from is only
// closed here.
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

// Claims a spare for this child once the parent is not writing to it, and
// says how many answers wait in it: -1 when it is gone, or when the parent
// never finished writing to it (it died in the middle).
int claim_spare(size_t spare) {
    const int64_t deadline = now_ms() + g_reply_timeout_ms;
    std::atomic_ref<int> state = state_of(spare);
    for (int seen = state.load();;) {
        if (seen == spare_idle || seen == spare_answer_waiting) {
            if (state.compare_exchange_weak(seen, spare_taken)) {
                return seen == spare_answer_waiting ? 1 : 0;
            }
            continue;
        }
        if (seen != spare_sending || now_ms() > deadline) {
            return -1;
        }
        sched_yield();
        seen = state.load();
    }
}

// In a child forked while its parent held a pool: takes the next spare, if
// one is left, and closes the others.
void adopt_spare() {
    if (g_spares.board == nullptr || g_spares.owner == getpid()) {
        return;
    }
    const int drawn = std::atomic_ref<int>(g_spares.board->next).fetch_add(1);
    helper_process chosen{};
    if (drawn >= 0 && static_cast<size_t>(drawn) < g_spares.helpers.size()) {
        const size_t spare = static_cast<size_t>(drawn);
        const int answers = claim_spare(spare);
        if (answers >= 0) {
            std::swap(chosen, g_spares.helpers[spare]);
            chosen.answers_pending = answers;
        }
    }
    release_spares();
    if (chosen.pid != 0) {
        g_helper = chosen;
        g_helper.owner = getpid();
        g_helper.adopted = true;
        g_helper.handshake_pending = true;
    }
}

// A helper that is not ours (we were forked), or that ended or spoke while
// idle, is replaced quietly: no text was lost. A child takes a spare its
// parent started for it first, if there is one.
void drop_stale_helper() {
    collect_released_spares();
    if (g_helper.pid != 0 && g_helper.owner != getpid()) {
        end_helper();
    }
    if (g_helper.pid == 0) {
        adopt_spare();
    }
    if (g_helper.pid == 0) {
        return;
    }
    if (g_helper.handshake_pending) {
        g_helper.handshake_pending = false;
        int espeak_result = 0;
        if (await_handshake(&espeak_result) != start_result::started) {
            end_helper();  // one of our own reports what is wrong
            return;
        }
    }
    collect_pending_answers();
    if (g_helper.pid == 0) {
        return;
    }
    pollfd p{g_helper.socket, POLLIN, 0};
    if (poll(&p, 1, 0) != 0) {
        end_helper();
    }
}

size_t build_request(const char *voice_name, size_t voice_length, const char *text, size_t length, int max) {
    const protocol::request_header header{protocol::MAGIC, static_cast<uint32_t>(voice_length),
                                          static_cast<uint32_t>(length), max};
    std::memcpy(g_request, &header, sizeof header);
    std::memcpy(g_request + sizeof header, voice_name, voice_length);
    std::memcpy(g_request + sizeof header + voice_length, text, length);
    return sizeof header + voice_length + length;
}

// Asks one helper to select a voice; the answer is read later by whoever
// uses it. A helper that cannot take the request is ended.
void send_voice_request(helper_process &helper, size_t request_length) {
    if (send_all(helper.socket, g_request, request_length, now_ms() + g_reply_timeout_ms) == transfer::done) {
        ++helper.answers_pending;
    } else if (&helper == &g_helper) {
        end_helper();
    } else {
        syscall(SYS_pidfd_send_signal, helper.pidfd, SIGKILL, nullptr, 0);
        let_go(helper);
        helper = helper_process{};
    }
}

}  // namespace

bool begin_start(const char *data_path) {
    end_helper();
    release_spares();
    g_started = false;
    g_default_data_path = data_path == nullptr;
    std::snprintf(g_data_path, sizeof g_data_path, "%s", data_path ? data_path : "");
    if (!spawn_helper()) {
        log_start_failure();
        return false;
    }
    return true;
}

bool finish_start() {
    if (g_helper.pid == 0) {
        return false;
    }
    int espeak_result = 0;
    switch (await_handshake(&espeak_result)) {
        case start_result::started:
            g_started = true;
            return true;
        case start_result::espeak_failed:
            log_error("Failed to initialize espeak-ng (code %d)\n", espeak_result);
            return false;
        case start_result::failed:
            break;
    }
    log_start_failure();
    return false;
}

bool start(const char *data_path) { return begin_start(data_path) && finish_start(); }

void stop() {
    end_helper();
    release_spares();
    collect_released_spares();
    g_started = false;
}

void prepare_voice(const char *voice_name) {
    drop_stale_helper();
    const size_t voice_length = std::strlen(voice_name);
    if (voice_length > protocol::MAX_VOICE_NAME) {
        return;
    }
    // An empty text with no room for code points only selects the voice.
    const size_t request_length = build_request(voice_name, voice_length, "", 0, 0);
    if (g_helper.pid != 0) {
        send_voice_request(g_helper, request_length);
    }
    if (g_spares.owner != getpid()) {
        return;
    }
    // A helper reads one request at a time, answered before the next is
    // sent; a spare's first answer is read only by the child that takes it,
    // so a spare is asked for one voice, and only while no child has it.
    for (size_t i = 0; i < g_spares.helpers.size(); ++i) {
        int expected = spare_idle;
        if (g_spares.helpers[i].pid == 0 || !state_of(i).compare_exchange_strong(expected, spare_sending)) {
            continue;
        }
        send_voice_request(g_spares.helpers[i], request_length);
        state_of(i).store(g_spares.helpers[i].pid == 0 ? spare_gone : spare_answer_waiting);
    }
}

int prepare_forks(int count) {
    release_spares();
    collect_released_spares();
    if (!g_started || count <= 0) {
        return 0;
    }
    void *shared = mmap(nullptr, sizeof *g_spares.board, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        return 0;
    }
    g_spares.board = static_cast<spare_board *>(shared);  // zero-filled: every spare idle
    g_spares.owner = getpid();
    const int wanted = std::min(count, MAX_SPARE_HELPERS);
    g_spares.helpers.reserve(static_cast<size_t>(wanted));
    for (int i = 0; i < wanted; ++i) {
        helper_process spare;
        if (!spawn_into(spare)) {
            break;
        }
        // A child must be able to end the spare it takes without being its
        // parent; without a pidfd it could only guess by the process id.
        if (spare.pidfd < 0) {
            kill(spare.pid, SIGKILL);
            close_spare(spare);
            int status = 0;
            waitpid(spare.pid, &status, 0);  // our child, just killed: collected at once
            break;
        }
        g_spares.helpers.push_back(spare);
    }
    return static_cast<int>(g_spares.helpers.size());
}

outcome phonemize(const char *voice_name, const char *text, size_t length, int32_t *out, int max_codepoints,
                  int *count) {
    *count = 0;
    const size_t voice_length = std::strlen(voice_name);
    if (voice_length > protocol::MAX_VOICE_NAME) {
        return outcome::voice_refused;
    }
    if (length > protocol::MAX_TEXT) {
        length = protocol::MAX_TEXT;
    }
    drop_stale_helper();
    if (g_helper.pid == 0) {
        int espeak_result = 0;
        const start_result started = start_helper(&espeak_result);
        if (started == start_result::espeak_failed) {
            set_failure("could not start espeak-ng (code %d)", espeak_result);
        }
        if (started != start_result::started) {
            return outcome::failed;
        }
    }
    const int64_t deadline = now_ms() + g_reply_timeout_ms;
    const size_t request_length = build_request(voice_name, voice_length, text, length, max_codepoints);
    transfer got = send_all(g_helper.socket, g_request, request_length, deadline);
    protocol::reply_header reply{};
    if (got == transfer::done) {
        got = receive(&reply, sizeof reply, deadline);
    }
    if (got == transfer::done &&
        (reply.magic != protocol::MAGIC || reply.count < 0 || reply.count > protocol::MAX_REPLY_CODEPOINTS ||
         reply.count > (max_codepoints > 0 ? max_codepoints : 0) ||
         (reply.status != protocol::STATUS_OK && reply.status != protocol::STATUS_VOICE_REFUSED))) {
        end_helper();
        set_failure("sent a malformed reply and was ended");
        return outcome::failed;
    }
    if (got == transfer::done && reply.count > 0) {
        got = receive(out, sizeof(int32_t) * static_cast<size_t>(reply.count), deadline);
    }
    if (got != transfer::done) {
        fail_helper(got, g_reply_timeout_ms);
        return outcome::failed;
    }
    retire_if_grown(reply);
    if (reply.status == protocol::STATUS_VOICE_REFUSED) {
        return outcome::voice_refused;
    }
    *count = reply.count;
    return outcome::ok;
}

const char *failure() { return g_failure; }

pid_t helper_pid() { return g_helper.owner == getpid() ? g_helper.pid : 0; }

std::vector<pid_t> spare_helper_pids() {
    std::vector<pid_t> pids;
    for (const helper_process &spare : g_spares.helpers) {
        pids.push_back(spare.pid);
    }
    return pids;
}

void set_reply_timeout_ms(int milliseconds) {
    g_reply_timeout_ms = milliseconds > 0 ? milliseconds : DEFAULT_REPLY_TIMEOUT_MS;
}

}  // namespace velto::phonemizer_client
