// The helper's sandbox: resource limits and a hand-written seccomp filter.
// espeak-ng needs little: reading its data files, memory, threads, and the
// one socket to the library. Everything that could reach outside the process
// ends it with SIGSYS instead, so a text that takes over espeak-ng can do no
// more than end its own helper.

#include "sandbox.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <vector>

#include "phonemizer/phonemizer_protocol.h"

namespace velto_helper {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ADDRESS_SANITIZER = true;
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool ADDRESS_SANITIZER = false;
#endif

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

constexpr uint32_t WRITE_FLAGS = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;

// Kept out of the helper whatever their arguments.
constexpr int FORBIDDEN_SYSCALLS[] = {
    SYS_execve,
    SYS_execveat,
    SYS_socket,
    SYS_socketpair,
    SYS_connect,
    SYS_bind,
    SYS_listen,
    SYS_accept,
    SYS_accept4,
    SYS_ptrace,
    SYS_process_vm_readv,
    SYS_process_vm_writev,
    SYS_creat,
    SYS_openat2,
    SYS_open_by_handle_at,
    SYS_unlink,
    SYS_unlinkat,
    SYS_rename,
    SYS_renameat,
    SYS_renameat2,
    SYS_link,
    SYS_linkat,
    SYS_symlink,
    SYS_symlinkat,
    SYS_mkdir,
    SYS_mkdirat,
    SYS_rmdir,
    SYS_mknod,
    SYS_mknodat,
    SYS_chmod,
    SYS_fchmodat,
    SYS_chown,
    SYS_lchown,
    SYS_fchownat,
    SYS_truncate,
    SYS_pidfd_send_signal,
    SYS_pidfd_getfd,
    SYS_io_uring_setup,
    SYS_io_uring_enter,
    SYS_io_uring_register,
    SYS_mount,
    SYS_umount2,
    SYS_chroot,
    SYS_pivot_root,
    SYS_unshare,
    SYS_setns,
    SYS_bpf,
    SYS_perf_event_open,
    SYS_userfaultfd,
    SYS_keyctl,
    SYS_add_key,
    SYS_request_key,
};

// Signals are allowed only to the helper itself (abort raises SIGABRT with
// tgkill on its own process); the first argument names the target.
constexpr int SIGNAL_SYSCALLS[] = {SYS_kill, SYS_tkill, SYS_tgkill, SYS_rt_sigqueueinfo, SYS_rt_tgsigqueueinfo};

// The flags argument of each open call; opening for writing is refused.
struct open_call {
    int nr;
    int flags_argument;
};
constexpr open_call OPEN_SYSCALLS[] = {{SYS_open, 1}, {SYS_openat, 2}};

class filter_builder {
public:
    void load(uint32_t offset) { program_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void ret(uint32_t action) { program_.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
    // if A == value, go on with the next instruction, else skip `skip` of them.
    void if_equal(uint32_t value, uint8_t skip) {
        program_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, skip));
    }
    // if A != value, go on with the next instruction, else skip `skip` of them.
    void if_not_equal(uint32_t value, uint8_t skip) {
        program_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, skip, 0));
    }
    void if_any_bit(uint32_t bits, uint8_t skip) {
        program_.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, skip));
    }
    void if_at_least(uint32_t value, uint8_t skip) {
        program_.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, value, 0, skip));
    }
    std::vector<sock_filter> &program() { return program_; }

private:
    std::vector<sock_filter> program_;
};

constexpr uint32_t NR = offsetof(seccomp_data, nr);
constexpr uint32_t ARCH = offsetof(seccomp_data, arch);
// The low 32 bits of an argument: pids and open flags are ints, and the
// kernel reads no more of them.
constexpr uint32_t argument_low(int index) {
    return static_cast<uint32_t>(offsetof(seccomp_data, args) + sizeof(uint64_t) * index);
}

std::vector<sock_filter> build_filter(pid_t self) {
    filter_builder f;
    f.load(ARCH);
    f.if_not_equal(AUDIT_ARCH_X86_64, 1);
    f.ret(SECCOMP_RET_KILL_PROCESS);
    f.load(NR);
    // The x32 system-call numbers would slip past every comparison below.
    f.if_at_least(0x40000000, 1);
    f.ret(SECCOMP_RET_KILL_PROCESS);
    for (int nr : FORBIDDEN_SYSCALLS) {
        f.if_equal(static_cast<uint32_t>(nr), 1);
        f.ret(SECCOMP_RET_KILL_PROCESS);
    }
    for (int nr : SIGNAL_SYSCALLS) {
        f.if_equal(static_cast<uint32_t>(nr), 4);
        f.load(argument_low(0));
        f.if_equal(static_cast<uint32_t>(self), 1);
        f.ret(SECCOMP_RET_ALLOW);
        f.ret(SECCOMP_RET_KILL_PROCESS);
    }
    for (const open_call &call : OPEN_SYSCALLS) {
        f.if_equal(static_cast<uint32_t>(call.nr), 4);
        f.load(argument_low(call.flags_argument));
        f.if_any_bit(WRITE_FLAGS, 1);
        f.ret(SECCOMP_RET_KILL_PROCESS);
        f.ret(SECCOMP_RET_ALLOW);
    }
    f.ret(SECCOMP_RET_ALLOW);
    return f.program();
}

bool set_limit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    return setrlimit(resource, &limit) == 0;
}

bool close_inherited_descriptors() {
    const unsigned first = velto::phonemizer_protocol::HELPER_SOCKET_FD + 1;
    if (syscall(SYS_close_range, first, UINT_MAX, 0) == 0) {
        return true;
    }
    for (int fd = static_cast<int>(first); fd < 1024; ++fd) {
        close(fd);
    }
    return true;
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

}  // namespace

bool enter_sandbox(pid_t parent_pid) {
    // A parent that went before the signal was armed is caught by the check
    // after it.
    if (!follow_parent(parent_pid) || getppid() != parent_pid) {
        return false;
    }
    close_inherited_descriptors();
    if (!set_limit(RLIMIT_CORE, 0) || !set_limit(RLIMIT_CPU, CPU_SECONDS) || !set_limit(RLIMIT_NOFILE, OPEN_FILES) ||
        !set_limit(RLIMIT_FSIZE, 0)) {
        return false;
    }
    if (!ADDRESS_SANITIZER && !set_limit(RLIMIT_AS, ADDRESS_SPACE_BYTES)) {
        return false;
    }
    if (prctl(PR_SET_DUMPABLE, 0) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return false;
    }
    std::vector<sock_filter> program = build_filter(getpid());
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace velto_helper
