// The helper's sandbox: resource limits, no privileges, Landlock, and the
// allow-list of seccomp_policy.cpp. A text that takes over espeak-ng can do
// no more than end its own helper.

#include "sandbox.h"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "address_sanitizer.h"
#include "landlock.h"
#include "phonemizer/phonemizer_protocol.h"
#include "privileges.h"
#include "seccomp_policy.h"

namespace velto_helper {
namespace {

// espeak-ng with its data needs a few MB; 1 GiB of address space leaves room
// for any text and stops a runaway allocation long before the host's memory
// is at risk. (AddressSanitizer reserves terabytes of shadow memory, so its
// builds go without this one limit.)
constexpr rlim_t ADDRESS_SPACE_BYTES = rlim_t{1} << 30;
// The library ends a helper that does not answer within seconds; this limit
// holds even when the host is stopped and cannot. The library retires a
// helper long before it has used this much.
constexpr rlim_t CPU_SECONDS = 300;
// Standard streams, the socket, and the data files espeak-ng opens one or
// two at a time.
constexpr rlim_t OPEN_FILES = 16;

bool set_limit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    return setrlimit(resource, &limit) == 0;
}

bool set_limits() {
    return set_limit(RLIMIT_CORE, 0) && set_limit(RLIMIT_CPU, CPU_SECONDS) && set_limit(RLIMIT_NOFILE, OPEN_FILES) &&
           set_limit(RLIMIT_FSIZE, 0) && (ADDRESS_SANITIZER || set_limit(RLIMIT_AS, ADDRESS_SPACE_BYTES));
}

void close_inherited_descriptors() {
    const unsigned first = velto::phonemizer_protocol::HELPER_SOCKET_FD + 1;
    if (syscall(SYS_close_range, first, UINT_MAX, 0) == 0) {
        return;
    }
    for (int fd = static_cast<int>(first); fd < 1024; ++fd) {
        close(fd);
    }
}

// Unblocked in the helper: the library spawns it with an empty signal mask.
constexpr int PARENT_DEATH_SIGNAL = SIGUSR1;
volatile pid_t g_parent = 0;

// The kernel sends the parent-death signal when the thread that started the
// helper ends, even while its process lives on: a host calling from
// short-lived threads would otherwise lose its helper, mid call, whenever one
// of them ended. Only a helper handed to another parent is an orphan.
void on_parent_thread_exit(int) {
    if (getppid() != g_parent) {
        kill(getpid(), SIGKILL);
    }
}

bool follow_parent(pid_t parent_pid) {
    g_parent = parent_pid;
    struct sigaction action {};
    action.sa_handler = on_parent_thread_exit;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(PARENT_DEATH_SIGNAL, &action, nullptr) == 0 && prctl(PR_SET_PDEATHSIG, PARENT_DEATH_SIGNAL) == 0;
}

bool install_filter(phase now, uint32_t refusal, unsigned flags) {
    std::vector<sock_filter> program = build_filter(allowed_syscalls(), now, getpid(), refusal);
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &filter) == 0;
}

}  // namespace

bool enter_sandbox(pid_t parent_pid, const char *data_dir, uint32_t refusal, kept_files kept,
                   uint32_t *handshake_flags) {
    *handshake_flags = 0;
    close_inherited_descriptors();
    *kept.statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    *kept.load_average = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (!set_limits()) {
        return false;
    }
    const landlock_result prepared = prepare_file_system_rules(data_dir);
    if (prepared == landlock_result::failed || !drop_privileges()) {
        return false;
    }
    // After the change of user, which clears the parent-death signal. A
    // parent that went before the signal was armed is caught by the check
    // after it.
    if (!follow_parent(parent_pid) || getppid() != parent_pid) {
        return false;
    }
    if (prctl(PR_SET_DUMPABLE, 0) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return false;
    }
    const landlock_result restricted = restrict_file_system();
    if (restricted == landlock_result::failed) {
        return false;
    }
    if (restricted == landlock_result::unsupported) {
        *handshake_flags |= velto::phonemizer_protocol::SANDBOX_WITHOUT_LANDLOCK;
    }
    return install_filter(phase::start_up, refusal, 0);
}

bool enter_serving_sandbox(uint32_t refusal) {
    return install_filter(phase::serving, refusal, SECCOMP_FILTER_FLAG_TSYNC);
}

}  // namespace velto_helper
