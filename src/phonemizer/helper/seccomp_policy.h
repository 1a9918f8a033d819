// The helper's system-call policy as data: an allow-list, each entry with
// the argument checks that keep it to the helper itself and the reason it is
// there (seccomp_policy.cpp). A call that is not listed, or whose arguments
// fail a check, ends the helper.
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <vector>

namespace velto_helper {

// Until espeak-ng has started (its data read, its one thread running), or
// for as long as the helper lives.
enum class phase { start_up, serving };

enum class test {
    equals,      // the argument's low 32 bits equal value
    bits_clear,  // none of value's bits is set in the low 32 bits
    between,     // value <= low 32 bits <= high
    null,        // all 64 bits are zero (a pointer the caller must not pass)
};

// In an equals test, stands for the helper's own process id.
constexpr uint32_t SELF = 0xFFFFFFFF;

struct argument_check {
    int argument = -1;  // -1: no check
    test kind = test::equals;
    uint32_t value = 0;
    uint32_t high = 0;
};

// What an allowed call gets: to run, or to fail with ENOSYS (so that the C
// library takes an older call that the filter can check).
enum class verdict { allow, fail_enosys };

struct syscall_rule {
    int nr;
    phase until;
    argument_check first{};
    argument_check second{};
    verdict action = verdict::allow;
    const char *why = "";
};

// The allow-list.
std::span<const syscall_rule> allowed_syscalls();

// The filter for a phase: the rules allowed in it, everything else
// default_action (SECCOMP_RET_KILL_PROCESS, or SECCOMP_RET_LOG for the
// survey build). self is the helper's process id.
std::vector<sock_filter> build_filter(std::span<const syscall_rule> rules, phase now, pid_t self,
                                      uint32_t default_action);

}  // namespace velto_helper
