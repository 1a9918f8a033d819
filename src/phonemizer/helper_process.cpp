#include "helper_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

descriptor_identity identity_of(int fd) {
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0) {
        return {};
    }
    return {info.st_dev, info.st_ino};
}

bool same_file(int fd, const descriptor_identity &identity) {
    struct stat info {};
    return fstat(fd, &info) == 0 && info.st_dev == identity.device && info.st_ino == identity.inode;
}

// The process id the pidfd names while that process is not yet collected
// (the "Pid:" of its fdinfo; -1 once collected, 0 when it cannot be read).
pid_t pid_behind(int pidfd) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", pidfd);
    FILE *info = std::fopen(path, "re");
    if (info == nullptr) {
        return 0;
    }
    char line[128];
    long pid = 0;
    while (std::fgets(line, sizeof line, info) != nullptr) {
        if (std::sscanf(line, "Pid: %ld", &pid) == 1) {
            break;
        }
    }
    (void)std::fclose(info);  // read only: nothing to lose
    return static_cast<pid_t>(pid);
}

// waitid through the pidfd. Where waitid cannot take a pidfd (EINVAL: under
// valgrind), waitpid on the id, and only while the pidfd says that id is
// still its uncollected process, so that it cannot be another's.
int wait_through(int pidfd, pid_t pid, siginfo_t &info, int flags) {
    int waited = 0;
    do {
        waited = waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, flags);
    } while (waited < 0 && errno == EINTR);
    if (waited == 0 || errno != EINVAL) {
        return waited;
    }
    if (pid_behind(pidfd) != pid) {
        errno = ECHILD;
        return -1;
    }
    do {
        waited = waitid(P_PID, static_cast<id_t>(pid), &info, flags);
    } while (waited < 0 && errno == EINTR);
    return waited;
}

// A pidfd of the child just spawned, once it is sure to be that child: a
// host that collects every child (a SIGCHLD handler) may have collected it
// already, and its process id then names whatever took it. The pidfd is the
// child's only while waitid through it finds a child of ours. -1 when there
// is no such pidfd; the helper is then never signalled.
int own_child_pidfd(pid_t pid) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return -1;
    }
    fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    siginfo_t info{};
    if (wait_through(pidfd, pid, info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        close(pidfd);
        return -1;
    }
    return pidfd;
}

// State and start time of process pid from /proc/PID/stat; false when it
// is not there.
bool process_stat(pid_t pid, char &state, unsigned long long &start_time) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *stat = std::fopen(path, "re");
    if (stat == nullptr) {
        return false;
    }
    char line[1024];
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    (void)std::fclose(stat);                                     // read only: nothing to lose
    const char *end = read ? std::strrchr(line, ')') : nullptr;  // the name may hold spaces
    if (end == nullptr) {
        return false;
    }
    // Fields after the name: state, then 18 more up to the start time.
    return std::sscanf(end + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                       &state, &start_time) == 2;
}

// Without a pidfd: waits a while for the helper, whose socket is closed, to
// end on its own, and collects it only as a zombie with its own start time
// (a zombie keeps its id until its parent, we, collect it).
void collect_without_pidfd(helper_process &helper, char *status_text, size_t size) {
    constexpr int WAIT_MS = 2000;
    for (int waited_ms = 0; waited_ms < WAIT_MS; waited_ms += 5) {
        char state = 0;
        unsigned long long start = 0;
        if (!process_stat(helper.pid, state, start) || start != helper.start_time) {
            break;  // collected by the host
        }
        int status = 0;
        if (state == 'Z' && waitpid(helper.pid, &status, WNOHANG) == helper.pid) {
            if (status_text != nullptr) {
                describe_wait_status(status, status_text, size);
            }
            return;
        }
        usleep(5000);
    }
    if (status_text != nullptr) {
        std::snprintf(status_text, size, "ended");
    }
}

// The wait status waitpid would have given, from waitid's report.
int wait_status_of(const siginfo_t &info) {
    if (info.si_code == CLD_EXITED) {
        return (info.si_status & 0xff) << 8;
    }
    return (info.si_status & 0x7f) | (info.si_code == CLD_DUMPED ? 0x80 : 0);
}

bool has_ended(int pidfd, int milliseconds) {
    pollfd ended{pidfd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&ended, 1, milliseconds);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// How long a helper whose socket closed may take to end on its own before
// it is ended: its end (a crash, an exit) is what the line should tell.
constexpr int OWN_END_GRACE_MS = 500;

// Ends our own child through its pidfd and collects it; status_text (if
// given) tells how it ended. One that was still running when velto ended it
// is told as that, not as the SIGKILL velto sent.
void collect_helper(helper_process &helper, char *status_text, size_t size) {
    if (helper.pidfd < 0) {
        collect_without_pidfd(helper, status_text, size);
        return;
    }
    const bool ended_alone = has_ended(helper.pidfd, status_text != nullptr ? OWN_END_GRACE_MS : 0);
    if (!ended_alone) {
        kill_through_pidfd(helper);
    }
    siginfo_t info{};
    const int waited = wait_through(helper.pidfd, helper.pid, info, WEXITED);
    if (status_text == nullptr) {
        return;
    }
    if (!ended_alone) {
        std::snprintf(status_text, size, "was ended by velto");
    } else if (waited == 0) {
        describe_wait_status(wait_status_of(info), status_text, size);
    } else {
        // The host ignores SIGCHLD or collected the status itself.
        std::snprintf(status_text, size, "ended");
    }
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
    helper.pidfd = own_child_pidfd(pid);
    if (helper.pidfd < 0) {
        char state = 0;
        process_stat(pid, state, helper.start_time);
    }
    helper.socket_identity = identity_of(helper.socket);
    helper.pidfd_identity = identity_of(helper.pidfd);
    return true;
}

void kill_through_pidfd(const helper_process &helper) {
    if (helper.pidfd >= 0) {
        syscall(SYS_pidfd_send_signal, helper.pidfd, SIGKILL, nullptr, 0);
    }
}

bool descriptors_still_ours(helper_process &helper) {
    if (helper.pidfd >= 0 && !same_file(helper.pidfd, helper.pidfd_identity)) {
        helper.pidfd = -1;
    }
    if (helper.socket >= 0 && !same_file(helper.socket, helper.socket_identity)) {
        helper.socket = -1;
    }
    return helper.socket >= 0;
}

void end_helper(helper_process &helper, char *status_text, size_t size) {
    if (helper.pid == 0) {
        return;
    }
    descriptors_still_ours(helper);
    close_descriptor(helper.socket);
    if (helper.owner == getpid() && helper.adopted) {
        kill_through_pidfd(helper);
        if (status_text != nullptr) {
            // Only the process that started it learns how it ended.
            std::snprintf(status_text, size, "ended");
        }
    } else if (helper.owner == getpid()) {
        collect_helper(helper, status_text, size);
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
