#include "helper_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "phonemizer_location.h"
#include "phonemizer_protocol.h"

namespace velto::phonemizer {
namespace {

constexpr const char HELPER_NAME[] = "velto-phonemizer";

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

// The helper's descriptors: its socket as HELPER_SOCKET_FD, /dev/null for
// the standard ones, nothing else.
void set_up_descriptors(posix_spawn_file_actions_t &actions, int helper_socket) {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, helper_socket, phonemizer_protocol::HELPER_SOCKET_FD);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // espeak-ng's own messages would bypass the host's log settings; they
    // are kept only for someone debugging the helper.
    if (secure_getenv("VELTO_PHONEMIZER_STDERR") == nullptr) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, phonemizer_protocol::HELPER_SOCKET_FD + 1);
}

// No signal blocked or caught in the helper, whatever the host does.
void set_up_signals(posix_spawnattr_t &attributes) {
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// What the helper's environment holds, all of it from the host's: where
// espeak-ng finds its data when no path is given, and in a sanitizer build
// the sanitizers' options. Nothing else of the host's reaches it.
constexpr const char *PASSED_VARIABLES[] = {"ESPEAK_DATA_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
constexpr size_t PASSED_VARIABLE_COUNT = sizeof PASSED_VARIABLES / sizeof PASSED_VARIABLES[0];

struct helper_environment {
    char storage[PASSED_VARIABLE_COUNT][4096 + 32];
    char *entries[PASSED_VARIABLE_COUNT + 1];
};

void build_environment(helper_environment &environment) {
    size_t count = 0;
    for (const char *name : PASSED_VARIABLES) {
        const char *value = getenv(name);
        if (value == nullptr) {
            continue;
        }
        std::snprintf(environment.storage[count], sizeof environment.storage[count], "%s=%s", name, value);
        environment.entries[count] = environment.storage[count];
        ++count;
    }
    environment.entries[count] = nullptr;
}

}  // namespace

void close_descriptor(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

bool spawn_helper(helper_process &helper, const char *data_path, failure_text &failure) {
    char path[4096];
    find_helper(path, sizeof path);
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        set_failure(failure, "could not be started (socketpair: %s)", std::strerror(errno));
        return false;
    }
    posix_spawn_file_actions_t actions;
    set_up_descriptors(actions, sockets[1]);
    posix_spawnattr_t attributes;
    set_up_signals(attributes);

    char parent_argument[32];
    std::snprintf(parent_argument, sizeof parent_argument, "--parent=%d", static_cast<int>(getpid()));
    char data_argument[4096 + 8];
    std::snprintf(data_argument, sizeof data_argument, "--data=%s", data_path ? data_path : "");
    char *argv[] = {const_cast<char *>(HELPER_NAME), parent_argument, data_path ? data_argument : nullptr, nullptr};
    helper_environment environment;
    build_environment(environment);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, path, &actions, &attributes, argv, environment.entries);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(sockets[1]);
    if (error != 0) {
        close(sockets[0]);
        set_failure(failure, "could not be started (%s: %s)", path, std::strerror(error));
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

void kill_through_pidfd(const helper_process &helper) {
    syscall(SYS_pidfd_send_signal, helper.pidfd, SIGKILL, nullptr, 0);
}

void end_helper(helper_process &helper, char *status_text, size_t size) {
    if (helper.pid == 0) {
        return;
    }
    close_descriptor(helper.socket);
    if (helper.owner == getpid() && helper.adopted) {
        kill_through_pidfd(helper);
        if (status_text != nullptr) {
            // Only the process that started it learns how it ended.
            std::snprintf(status_text, size, "ended");
        }
    } else if (helper.owner == getpid()) {
        if (helper.pidfd < 0 || syscall(SYS_pidfd_send_signal, helper.pidfd, SIGKILL, nullptr, 0) != 0) {
            kill(helper.pid, SIGKILL);
        }
        int status = 0;
        pid_t reaped = 0;
        do {
            reaped = waitpid(helper.pid, &status, 0);
        } while (reaped < 0 && errno == EINTR);
        if (status_text != nullptr) {
            if (reaped == helper.pid) {
                describe_wait_status(status, status_text, size);
            } else {
                // The host ignores SIGCHLD or collected the status itself.
                std::snprintf(status_text, size, "ended");
            }
        }
    }
    close_descriptor(helper.pidfd);
    helper = helper_process{};
}

bool collect_if_ended(int pidfd) {
    siginfo_t info{};
    const int waited = waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
    return (waited == 0 && info.si_pid != 0) || (waited < 0 && errno == ECHILD);
}

}  // namespace velto::phonemizer
