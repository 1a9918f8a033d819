/*
 * Turns a marked text into one misbehaviour of the helper or one report about it. run_probe checks
 * the prefix and the action word, first trying the few words that fill the reply themselves or let
 * the text go on to be phonemized, then a table of functions that each take the rest of the text
 * as argument. A table action that returns is answered with three values: '!', its result and an
 * error number. A false return hands the whole text, prefix included, back to the caller.
 */
#include "probes.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <linux/reboot.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "phonemizer/phonemizer_protocol.h"

namespace velto_helper {
namespace {

// The trailing space is part of the match, so the word alone, with nothing after it, is phonemized
// as usual.
constexpr char PREFIX[] = "veltoprobe ";
// A descriptor the helper holds read-only: its /proc/self/statm.
constexpr int READ_ONLY_FD = velto::phonemizer_protocol::HELPER_SOCKET_FD + 1;

// Waits on a futex no one wakes: a call the helper's own filter allows, so
// that a probe's pause needs nothing the installed helper does not.
void pause_for(const timespec *timeout) {
    // The word stays 0 and the call expects 0, so the kernel puts the caller to sleep instead of
    // returning at once. A null timeout sets no end to the wait.
    static int never = 0;
    syscall(SYS_futex, &never, FUTEX_WAIT_PRIVATE, 0, timeout, nullptr, 0);
}

// A futex wait can return early, on a signal or a spurious wake-up, so it is entered again each
// time.
[[noreturn]] void hang() {
    for (;;) {
        pause_for(nullptr);
    }
}

long segfault(const char *) {
    *static_cast<volatile int *>(nullptr) = 1;  // NOLINT(clang-analyzer-core.NullDereference): the crash asked for
    return 0;
}
long abort_now(const char *) { std::abort(); }
long exit_now(const char *) { _exit(3); }
long hang_now(const char *) { hang(); }
// Killed while the host waits for the reply, as by an outside kill, but never
// before the request has arrived.
long kill_self(const char *) { return kill(getpid(), SIGKILL); }
// Hanging after the write keeps the socket open, so the host has to judge the bytes themselves and
// does not see an end of file.
long garbage(const char *) {
    const char junk[] = "not a reply at all, but longer than one";
    (void)!write(velto::phonemizer_protocol::HELPER_SOCKET_FD, junk, sizeof junk);
    hang();
}

// strtol stops at the first character that is no digit, so "42." gives 42. Without any digits the
// result is 0, which kill takes as the caller's process group and the other calls here as the
// caller itself.
pid_t pid_argument(const char *argument) { return static_cast<pid_t>(std::strtol(argument, nullptr, 10)); }

// Success never returns, so a result that comes back is always -1.
long execute(const char *) {
    char *const none[] = {nullptr};
    return execve("/bin/true", none, none);
}
long open_socket(const char *) { return socket(AF_INET, SOCK_STREAM, 0); }
long open_for_writing(const char *) { return open("/tmp/velto-phonemizer-probe", O_WRONLY | O_CREAT, 0600); }
// The guard may have added a space at the end.
long read_file(const char *path) {
    // The text is const, so the spaces are cut off a copy, which holds at most 255 characters of
    // the path.
    char copy[256];
    std::snprintf(copy, sizeof copy, "%s", path);
    for (size_t end = std::strlen(copy); end > 0 && copy[end - 1] == ' '; --end) {
        copy[end - 1] = '\0';
    }
    // A descriptor opened here stays open, so it counts towards the open-file limit and shows up
    // in a later "fds" probe.
    return open(copy, O_RDONLY);
}
long trace(const char *) { return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }
// Signal 0 delivers nothing and only checks that the process exists and may be signalled.
long signal_process(const char *pid) { return kill(pid_argument(pid), 0); }
long limit_cpu_of(const char *pid) {
    const rlimit one_second{1, 1};
    // The new limit is a non-null pointer, which the filter's second check on prlimit64 refuses
    // even when the process id is 0.
    return prlimit(pid_argument(pid), RLIMIT_CPU, &one_second, nullptr);
}
long lower_priority_of(const char *pid) { return setpriority(PRIO_PROCESS, static_cast<id_t>(pid_argument(pid)), 19); }
long pin_to_one_core(const char *pid) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    return sched_setaffinity(pid_argument(pid), sizeof one, &one);
}
// The descriptor is the statm file because enter_sandbox closes everything above the socket and
// then opens that file first, which takes the lowest free number.
long change_mode(const char *) { return fchmod(READ_ONLY_FD, 04777); }
long change_owner(const char *) { return fchown(READ_ONLY_FD, 0, 0); }
long set_attribute(const char *) { return fsetxattr(READ_ONLY_FD, "user.velto", "x", 1, 0); }
long touch(const char *) { return futimens(READ_ONLY_FD, nullptr); }
long writable_code(const char *) {
    const void *memory = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The reply carries 32 bits, so success is reported as 0 and not as an address that would be
    // cut.
    return memory == MAP_FAILED ? -1 : 0;
}
// The first mapping asks for no PROT_EXEC and passes the filter, so it is the mprotect that gets
// tested.
long code_made_executable(const char *) {
    void *memory = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? -1 : mprotect(memory, 4096, PROT_READ | PROT_EXEC);
}
void *do_nothing(void *) { return nullptr; }
long new_thread(const char *) {
    pthread_t thread{};
    return pthread_create(&thread, nullptr, do_nothing, nullptr) == 0 ? 0 : -1;
}
long memory_file(const char *) { return syscall(SYS_memfd_create, "velto", 0); }
// A raw call, since glibc's fork() goes through clone and would test another rule.
long new_process(const char *) { return syscall(SYS_fork); }
long new_user_namespace(const char *) {
    return syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, 0);
}
long new_session(const char *) { return setsid(); }
long restart_machine(const char *) {
    // This command only turns off the Ctrl-Alt-Del restart, so the machine keeps running even if
    // the call gets through.
    return syscall(SYS_reboot, LINUX_REBOOT_MAGIC1, LINUX_REBOOT_MAGIC2, LINUX_REBOOT_CMD_CAD_OFF, nullptr);
}
long port_access(const char *) { return syscall(SYS_iopl, 3); }
// statm holds no module image, so nothing would be loaded even if the call were allowed.
long load_module(const char *) { return syscall(SYS_finit_module, READ_ONLY_FD, "", 0); }
long load_kernel(const char *) { return syscall(SYS_kexec_load, 0, 0, nullptr, 0); }

struct probe {
    const char *name;
    long (*action)(const char *argument);
};

// names() compares whole words, so the order of the entries does not matter as long as the names
// differ.
constexpr probe PROBES[] = {
    {"segv", segfault},
    {"abort", abort_now},
    {"exit", exit_now},
    {"hang", hang_now},
    {"sigkill", kill_self},
    {"garbage", garbage},
    {"execve", execute},
    {"socket", open_socket},
    {"open-write", open_for_writing},
    {"read", read_file},
    {"ptrace", trace},
    {"kill", signal_process},
    {"prlimit", limit_cpu_of},
    {"setpriority", lower_priority_of},
    {"sched-setaffinity", pin_to_one_core},
    {"fchmod", change_mode},
    {"fchown", change_owner},
    {"fsetxattr", set_attribute},
    {"utimensat", touch},
    {"wx-memory", writable_code},
    {"mprotect-exec", code_made_executable},
    {"memfd-create", memory_file},
    {"fork", new_process},
    {"thread", new_thread},
    {"clone-newuser", new_user_namespace},
    {"setsid", new_session},
    {"reboot", restart_machine},
    {"iopl", port_access},
    {"finit-module", load_module},
    {"kexec-load", load_kernel},
};

// Answers as usual, after a pause of the milliseconds the text names: a
// helper slow for a reason of its own.
bool answer_slowly(const char *argument) {
    const long milliseconds = std::strtol(argument, nullptr, 10);
    // 1500 becomes 1 second and 500 * 1000000 = 500000000 nanoseconds, which keeps the second
    // field below one second.
    const timespec timeout{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    pause_for(&timeout);
    return false;
}

// The word after the prefix (a sentence's punctuation may follow it), and
// where its argument starts.
bool names(const char *action, const char *name, const char **argument) {
    const size_t length = std::strlen(name);
    // For "kill 42" and the name "kill", action[4] is the space and the argument is "42"; "killer"
    // is refused for its 'e'. The index is at most that of the terminating zero, since all
    // characters before it matched.
    if (std::strncmp(action, name, length) != 0 || std::isalnum(static_cast<unsigned char>(action[length])) != 0 ||
        action[length] == '-') {
        return false;
    }
    *argument = action[length] == ' ' ? action + length + 1 : action + length;
    return true;
}

// The descriptors open in the helper, found without any call the sandbox
// reserves for itself.
int open_descriptors(int32_t *out, int max) {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat info {};
        // fstat succeeds only on an open descriptor and is on the serving allow-list. Descriptors
        // beyond max are left out.
        if (fstat(fd, &info) == 0 && count < max) {
            out[count++] = fd;
        }
    }
    return count;
}

// The helper's environment, one "NAME=value\n" after another.
int environment_text(int32_t *out, int max) {
    int count = 0;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        for (const char *c = *entry; *c != '\0' && count < max; ++c) {
            // One value per byte, not per character: a two-byte UTF-8 character fills two places.
            out[count++] = static_cast<unsigned char>(*c);
        }
        if (count < max) {
            out[count++] = '\n';
        }
    }
    return count;
}

// "Hello. ---नमस्ते" was the shape of text that ends espeak-ng: this one
// dies on any character beyond U+07FF, as espeak-ng did on the Hindi.
bool crashes_unless_plain(const char *text) {
    for (const char *p = text; *p != '\0'; ++p) {
        // In UTF-8, bytes from 0xE0 up start sequences of three or more bytes. "é" (C3 A9) passes,
        // while "न" (E0 A4 A8) aborts on its first byte.
        if (static_cast<unsigned char>(*p) >= 0xE0) {
            std::abort();
        }
    }
    return false;
}

}  // namespace

bool run_probe(const char *text, int32_t *out, int max, int32_t *status, int *count) {
    if (std::strncmp(text, PREFIX, sizeof PREFIX - 1) != 0) {
        return false;
    }
    const char *action = text + sizeof PREFIX - 1;
    const char *argument = nullptr;
    *status = velto::phonemizer_protocol::STATUS_OK;
    *count = 0;
    if (names(action, "crash-unless-plain", &argument)) {
        return crashes_unless_plain(text);
    }
    if (names(action, "environment", &argument)) {
        *count = environment_text(out, max);
        return true;
    }
    if (names(action, "slow", &argument)) {
        return answer_slowly(argument);
    }
    if (names(action, "fds", &argument)) {
        *count = open_descriptors(out, max);
        return true;
    }
    for (const probe &p : PROBES) {
        if (names(action, p.name, &argument)) {
            const long result = p.action(argument);
            // errno is read straight after the action and only for a negative result, since a
            // successful call leaves an older value in it. A call that fails with EPERM gives 33,
            // -1, 1.
            const int32_t reply[] = {'!', static_cast<int32_t>(result), result < 0 ? errno : 0};
            for (int32_t value : reply) {
                // A small max cuts the reply short: with 2, only '!' and the result are kept.
                if (*count < max) {
                    out[(*count)++] = value;
                }
            }
            return true;
        }
    }
    // An unknown action is no error; the text is phonemized like any other.
    return false;
}

}  // namespace velto_helper
