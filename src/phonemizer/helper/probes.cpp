#include "probes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "phonemizer/phonemizer_protocol.h"

namespace velto_helper {
namespace {

constexpr char PREFIX[] = "veltoprobe ";

// The soft limit shifted right by shift bits, -1 for none.
int32_t limit_value(int resource, int shift = 0) {
    rlimit limit{};
    getrlimit(resource, &limit);
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<int32_t>(limit.rlim_cur >> shift);
}

bool starts_with(const char *text, const char *word) { return std::strncmp(text, word, std::strlen(word)) == 0; }

}  // namespace

bool test_hooks_enabled() {
    static const bool enabled = [] {
        const char *value = std::getenv("VELTO_PHONEMIZER_TEST_HOOKS");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

bool run_probe(const char *text, int32_t *out, int max, int32_t *status, int *count) {
    if (!starts_with(text, PREFIX)) {
        return false;
    }
    const char *action = text + sizeof PREFIX - 1;
    char *const no_arguments[] = {nullptr};
    *status = velto::phonemizer_protocol::STATUS_OK;
    *count = 0;
    if (starts_with(action, "segv")) {
        *static_cast<volatile int *>(nullptr) = 1;  // NOLINT(clang-analyzer-core.NullDereference): the crash asked for
    } else if (starts_with(action, "abort")) {
        std::abort();
    } else if (starts_with(action, "exit")) {
        _exit(3);
    } else if (starts_with(action, "hang")) {
        for (;;) {
            pause();
        }
    } else if (starts_with(action, "sigkill")) {
        // Killed while the host waits for the reply, as by an outside kill,
        // but never before the request has arrived.
        kill(getpid(), SIGKILL);
    } else if (starts_with(action, "execve")) {
        execve("/bin/true", no_arguments, no_arguments);
    } else if (starts_with(action, "socket")) {
        socket(AF_INET, SOCK_STREAM, 0);
    } else if (starts_with(action, "open-write")) {
        open("/tmp/velto-phonemizer-probe", O_WRONLY | O_CREAT, 0600);
    } else if (starts_with(action, "ptrace")) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    } else if (starts_with(action, "kill-parent")) {
        kill(getppid(), 0);
    } else if (starts_with(action, "garbage")) {
        const char junk[] = "not a reply at all, but longer than one";
        (void)!write(velto::phonemizer_protocol::HELPER_SOCKET_FD, junk, sizeof junk);
        for (;;) {
            pause();
        }
    } else if (starts_with(action, "crash-unless-plain")) {
        for (const char *p = text; *p != '\0'; ++p) {
            if (static_cast<unsigned char>(*p) >= 0xE0) {
                std::abort();
            }
        }
        return false;
    } else if (starts_with(action, "fds")) {
        // The open descriptors: the helper's own, whatever the host holds.
        for (int fd = 0; fd < 1024; ++fd) {
            if (fcntl(fd, F_GETFD) != -1 && *count < max) {
                out[(*count)++] = fd;
            }
        }
        return true;
    } else if (starts_with(action, "limits")) {
        // Address space and CPU in MiB/seconds, open files, core size,
        // dumpable, no-new-privileges, seccomp mode.
        const int32_t values[] = {limit_value(RLIMIT_AS, 20), limit_value(RLIMIT_CPU),
                                  limit_value(RLIMIT_NOFILE), limit_value(RLIMIT_CORE),
                                  prctl(PR_GET_DUMPABLE),     prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0),
                                  prctl(PR_GET_SECCOMP)};
        for (int32_t value : values) {
            if (*count < max) {
                out[(*count)++] = value;
            }
        }
        return true;
    } else {
        return false;
    }
    // The action was allowed: say so with one code point, '!'.
    if (max > 0) {
        out[0] = '!';
        *count = 1;
    }
    return true;
}

}  // namespace velto_helper
