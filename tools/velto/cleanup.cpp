/*
 * Keeps one temporary path and a table of child process ids in globals, and acts on both from a
 * signal handler. The handler can interrupt ordinary code anywhere, so the path changes only while
 * the handled signals are blocked, and each child id sits in an atomic slot where 0 means free.
 */
#include "cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace velto_cli {

namespace {

// Written only with the signals blocked, so the handler never sees half a path.
std::array<char, PATH_MAX> g_temporary{};
std::array<std::atomic<pid_t>, 1024> g_children{};

constexpr std::array HANDLED{SIGINT, SIGTERM, SIGHUP};

void on_signal(int sig) {
    int saved = errno;
    if (g_temporary[0] != '\0') {
        unlink(g_temporary.data());
    }
    for (std::atomic<pid_t> &child : g_children) {
        pid_t pid = child.load();
        if (pid > 0) {
            kill(pid, sig);
        }
    }
    // The signal is blocked while its own handler runs, so the raise below stays pending until the
    // handler returns; the default action restored here then ends the process by that signal.
    signal(sig, SIG_DFL);
    errno = saved;
    raise(sig);
}

// Blocks the handled signals for as long as it lives.
class signals_blocked {
public:
    signals_blocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : HANDLED) {
            sigaddset(&set, sig);
        }
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    signals_blocked(const signals_blocked &) = delete;
    signals_blocked &operator=(const signals_blocked &) = delete;
    ~signals_blocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

}  // namespace

void install_cleanup_handlers() {
    for (int sig : HANDLED) {
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        for (int other : HANDLED) {
            sigaddset(&action.sa_mask, other);
        }
        sigaction(sig, &action, nullptr);
    }
}

void set_temporary_file(const char *path) {
    signals_blocked blocked;
    if (path == nullptr || std::strlen(path) >= g_temporary.size()) {
        g_temporary[0] = '\0';
    } else {
        std::memcpy(g_temporary.data(), path, std::strlen(path) + 1);
    }
}

void add_child(pid_t pid) {
    for (std::atomic<pid_t> &child : g_children) {
        // Set anew for each slot, because a failed exchange overwrites it with the id found there.
        pid_t free_slot = 0;
        if (child.compare_exchange_strong(free_slot, pid)) {
            return;
        }
    }
}

pid_t fork_worker() {
    // The child inherits the blocked mask, and each side restores it on return. A signal arriving
    // meanwhile waits in the parent until add_child has recorded the new id.
    signals_blocked blocked;
    pid_t pid = fork();
    if (pid == 0) {
        g_temporary[0] = '\0';
        for (std::atomic<pid_t> &child : g_children) {
            child.store(0);
        }
    } else if (pid > 0) {
        add_child(pid);
    }
    return pid;
}

void remove_child(pid_t pid) {
    for (std::atomic<pid_t> &child : g_children) {
        // Once reaped, an id can be reused by the system, so one left in the table could send the
        // signal to an unrelated process.
        pid_t expected = pid;
        if (child.compare_exchange_strong(expected, 0)) {
            return;
        }
    }
}

}  // namespace velto_cli
