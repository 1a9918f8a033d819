// Each entry was found by running espeak-ng in every voice over a corpus
// under the filter's logging mode (bench/sandbox_survey.cpp); the reason
// says who makes the call.

#include "seccomp_policy.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <iterator>

#include "address_sanitizer.h"
#include "phonemizer/phonemizer_protocol.h"

namespace velto_helper {
namespace {

namespace protocol = velto::phonemizer_protocol;

// STDERR and SOCKET are the two ends of the range in the write rules, which admits every
// descriptor number between them as well.
constexpr uint32_t STDERR = 2;
constexpr uint32_t SOCKET = protocol::HELPER_SOCKET_FD;
// O_RDONLY is 0 and has no bit to test, so read-only is recognised by the absence of all of these.
constexpr uint32_t WRITE_FLAGS = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND;
// What glibc's pthread_create passes to clone: a thread of this process,
// nothing more (no new process, no namespaces).
constexpr uint32_t THREAD_FLAGS = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM |
                                  CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;

// These helpers only fill in a table entry; emit_check turns it into instructions. Except for
// null, the tests look at the low 32 bits of the argument and ignore the upper half.
constexpr argument_check equals(int argument, uint32_t value) { return {argument, test::equals, value, 0}; }
constexpr argument_check bits_clear(int argument, uint32_t bits) { return {argument, test::bits_clear, bits, 0}; }
constexpr argument_check between(int argument, uint32_t low, uint32_t high) {
    return {argument, test::between, low, high};
}
constexpr argument_check null(int argument) { return {argument, test::null, 0, 0}; }

constexpr phase START = phase::start_up;
// Names the last phase a rule is in force, so these rules are in the start-up filter too. They
// have to be: the serving filter is added on top of the first one, the kernel runs both, and the
// stricter answer wins. A call missing from the start-up filter could not be granted later.
constexpr phase ALWAYS = phase::serving;

// A matching number ends in a verdict or a refusal and never reaches a later entry, so a second
// entry for the same call would have no effect; both checks on a call belong in one entry. An
// empty {} check has argument -1 and adds no instruction.
constexpr syscall_rule RULES[] = {
    // espeak-ng reading its data files; Landlock keeps the reads to its data
    // directory and the C library's locale files.
    {SYS_openat, ALWAYS, bits_clear(2, WRITE_FLAGS), {}, verdict::allow, "espeak-ng opens data files, read-only"},
    {SYS_read, ALWAYS, {}, {}, verdict::allow, "data files and the socket"},
    {SYS_pread64, ALWAYS, {}, {}, verdict::allow, "the helper's own /proc/self/statm, opened before the sandbox"},
    {SYS_close, ALWAYS, {}, {}, verdict::allow, "data files"},
    {SYS_newfstatat, ALWAYS, {}, {}, verdict::allow, "espeak-ng looks for voice and dictionary files"},
    {SYS_fstat, ALWAYS, {}, {}, verdict::allow, "stdio sizes its buffer for a data file"},
    {SYS_lseek, ALWAYS, {}, {}, verdict::allow, "stdio seeks in a data file"},
    {SYS_getdents64, ALWAYS, {}, {}, verdict::allow, "espeak-ng lists its voices when one is selected"},
    // Memory, never executable: the loader mapped all code before main.
    {SYS_mmap, ALWAYS, bits_clear(2, PROT_EXEC), {}, verdict::allow, "malloc and data files"},
    {SYS_mprotect, ALWAYS, bits_clear(2, PROT_EXEC), {}, verdict::allow, "malloc, thread stacks"},
    {SYS_munmap, ALWAYS, {}, {}, verdict::allow, "free"},
    {SYS_mremap, ALWAYS, {}, {}, verdict::allow, "realloc of large blocks"},
    {SYS_brk, ALWAYS, {}, {}, verdict::allow, "malloc"},
    {SYS_madvise, ALWAYS, {}, {}, verdict::allow, "free returns memory"},
    {SYS_futex, ALWAYS, {}, {}, verdict::allow, "espeak-ng's mutexes and its thread's condition"},
    {SYS_sysinfo, ALWAYS, {}, {}, verdict::allow, "qsort asks for the memory size (espeak-ng sorts its voices)"},
    // The conversation with the library.
    {SYS_recvfrom, ALWAYS, equals(0, SOCKET), {}, verdict::allow, "a request read without blocking"},
    {SYS_writev, ALWAYS, between(0, STDERR, SOCKET), {}, verdict::allow, "a reply; glibc's fatal messages"},
    {SYS_write, ALWAYS, between(0, STDERR, SOCKET), {}, verdict::allow, "espeak-ng's messages (to /dev/null)"},
    {SYS_getrusage, ALWAYS, {}, {}, verdict::allow, "the CPU time each reply carries"},
    {SYS_clock_gettime, ALWAYS, {}, {}, verdict::allow, "the spin's clock, where the vDSO is missing"},
    {SYS_sched_yield, ALWAYS, {}, {}, verdict::allow, "spins give way; ASan's spin locks"},
    // Signals and limits for the helper itself only.
    {SYS_rt_sigprocmask, ALWAYS, {}, {}, verdict::allow, "abort unblocks SIGABRT"},
    {SYS_rt_sigreturn, ALWAYS, {}, {}, verdict::allow, "the end of a signal handler"},
    {SYS_getpid, ALWAYS, {}, {}, verdict::allow, "abort finds itself"},
    {SYS_gettid, ALWAYS, {}, {}, verdict::allow, "abort finds itself"},
    {SYS_getppid, ALWAYS, {}, {}, verdict::allow, "the parent-death signal's handler"},
    {SYS_tgkill, ALWAYS, equals(0, SELF), {}, verdict::allow, "abort raises SIGABRT"},
    {SYS_kill, ALWAYS, equals(0, SELF), {}, verdict::allow, "an orphaned helper ends itself"},
    {SYS_prlimit64, ALWAYS, equals(0, 0), null(2), verdict::allow, "reading its own limits"},
    {SYS_exit, ALWAYS, {}, {}, verdict::allow, "a thread's end"},
    {SYS_exit_group, ALWAYS, {}, {}, verdict::allow, "the helper's end"},
    // espeak-ng starts one thread in espeak_Initialize, and no more.
    {SYS_clone, START, equals(0, THREAD_FLAGS), {}, verdict::allow, "espeak-ng's thread, nothing else"},
    {SYS_clone3, START, {}, {}, verdict::fail_enosys, "glibc then uses clone, whose flags are checked"},
    {SYS_set_robust_list, START, {}, {}, verdict::allow, "the new thread"},
    {SYS_rseq, START, {}, {}, verdict::allow, "the new thread"},
    {SYS_rt_sigaction, START, {}, {}, verdict::allow, "pthread_create sets up its signal"},
    {SYS_seccomp,
     START,
     equals(0, SECCOMP_SET_MODE_FILTER),
     {},
     verdict::allow,
     "the serving filter, for every thread"},
};

// Only in the AddressSanitizer build: what its runtime does in a thread's
// start and end and when it writes a report. None reaches another process.
constexpr syscall_rule SANITIZER_RULES[] = {
    {SYS_sigaltstack, ALWAYS, {}, {}, verdict::allow, "its signal stack for each thread"},
    {SYS_sched_getaffinity, ALWAYS, {}, {}, verdict::allow, "a thread's stack bounds (reads only)"},
    {SYS_readlink, ALWAYS, {}, {}, verdict::allow, "/proc/self/exe for a report"},
    {SYS_readlinkat, ALWAYS, {}, {}, verdict::allow, "/proc/self/exe for a report"},
    {SYS_prctl, ALWAYS, {}, {}, verdict::allow, "reads its dumpable state for a report"},
};

// The rules in force for this build.
std::vector<syscall_rule> rules_of_this_build() {
    std::vector<syscall_rule> rules(std::begin(RULES), std::end(RULES));
    if (ADDRESS_SANITIZER) {
        // Appending is enough, as no call number appears in both tables.
        rules.insert(rules.end(), std::begin(SANITIZER_RULES), std::end(SANITIZER_RULES));
    }
    return rules;
}

// A filter reads its input by byte offset into seccomp_data, 32 bits at a time, so each 64-bit
// argument takes two loads. On x86-64 the low half comes first: argument 2 has its low half at 16
// + 8 * 2 = 32 and its high half at 36.
constexpr uint32_t NR = offsetof(seccomp_data, nr);
constexpr uint32_t ARCH = offsetof(seccomp_data, arch);
constexpr uint32_t argument_low(int index) {
    return static_cast<uint32_t>(offsetof(seccomp_data, args) + sizeof(uint64_t) * static_cast<size_t>(index));
}
constexpr uint32_t argument_high(int index) { return argument_low(index) + sizeof(uint32_t); }

// Collects the instructions in order. They share one accumulator: load replaces its value, and
// jump compares against whatever was loaded last.
class filter_builder {
public:
    explicit filter_builder(uint32_t refusal) : refusal_(refusal) {}
    void load(uint32_t offset) { add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void ret(uint32_t action) { add(BPF_STMT(BPF_RET | BPF_K, action)); }
    void refuse() { ret(refusal_); }
    // Both distances count the instructions to skip after this one, so 0 goes on to the next. They
    // are 8 bits wide and reach at most 255 instructions ahead.
    void jump(uint16_t op, uint32_t value, uint8_t if_true, uint8_t if_false) {
        add(BPF_JUMP(BPF_JMP | op | BPF_K, value, if_true, if_false));
    }
    size_t size() const { return program_.size(); }
    // Writable, because emit_rule fills in a jump distance after the instructions behind it exist.
    std::vector<sock_filter> &program() { return program_; }

private:
    void add(sock_filter instruction) { program_.push_back(instruction); }
    uint32_t refusal_;
    std::vector<sock_filter> program_;
};

// Goes on after the check when it holds, refuses the call otherwise.
void emit_check(filter_builder &f, const argument_check &check, pid_t self) {
    if (check.argument < 0) {
        return;
    }
    f.load(argument_low(check.argument));
    switch (check.kind) {
        case test::equals:
            // SELF is replaced by the process id here, so the filter is tied to the process it was
            // built for, and 0xFFFFFFFF cannot be tested as a plain value.
            f.jump(BPF_JEQ, check.value == SELF ? static_cast<uint32_t>(self) : check.value, 1, 0);
            break;
        case test::bits_clear:
            // BPF_JSET is true when at least one of the bits is set, so here the true branch is
            // the one that refuses.
            f.jump(BPF_JSET, check.value, 0, 1);
            break;
        case test::between:
            // A value below the low end skips the second comparison and lands on the refusal. A
            // value above the high end falls through to it, and one equal to either end passes.
            f.jump(BPF_JGE, check.value, 0, 1);
            f.jump(BPF_JGT, check.high, 0, 1);
            break;
        case test::null:
            // Both halves are tested, because a pointer such as 0x100000000 has a low half of
            // zero. A non-zero low half skips the next two instructions and lands on the refusal.
            f.jump(BPF_JEQ, 0, 0, 2);
            f.load(argument_high(check.argument));
            f.jump(BPF_JEQ, 0, 1, 0);
            break;
    }
    f.refuse();
}

uint32_t action_of(verdict action) {
    // The error number travels in the low 16 bits of the return value, which SECCOMP_RET_DATA
    // masks. The call is not run and its caller sees ENOSYS.
    return action == verdict::allow ? SECCOMP_RET_ALLOW : SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);
}

// If the number matches: the checks, then the verdict; else on to the next
// rule, with the number still loaded.
void emit_rule(filter_builder &f, const syscall_rule &rule, pid_t self) {
    const size_t start = f.size();
    // The false distance is only a placeholder, since the length of the checks is not known yet.
    f.jump(BPF_JEQ, static_cast<uint32_t>(rule.nr), 0, 0);
    // A check overwrites the loaded call number. That is harmless because, past the number's
    // match, each path ends in a return and none goes on to the next rule.
    emit_check(f, rule.first, self);
    emit_check(f, rule.second, self);
    f.ret(action_of(rule.action));
    // Without checks the rule is two instructions long and the distance is 2 - 0 - 1 = 1, just
    // past the verdict. One equals check makes it five long and the distance 4. The longest
    // possible rule, with two null checks, needs 11, well within 8 bits.
    f.program()[start].jf = static_cast<uint8_t>(f.size() - start - 1);
}

}  // namespace

std::span<const syscall_rule> allowed_syscalls() {
    // Built on the first call and kept until the process ends, so the returned span stays valid.
    static const std::vector<syscall_rule> rules = rules_of_this_build();
    return rules;
}

std::vector<sock_filter> build_filter(std::span<const syscall_rule> rules, phase now, pid_t self,
                                      uint32_t default_action) {
    // The order is fixed: architecture, then call number, then the rules, then the default for
    // whatever matched none of them.
    filter_builder f(default_action);
    f.load(ARCH);
    // Call numbers mean different calls on different architectures, so they can be compared only
    // after this check.
    f.jump(BPF_JEQ, AUDIT_ARCH_X86_64, 1, 0);
    // This and the next kill do not depend on default_action, so they hold in a build that only
    // logs refusals too.
    f.ret(SECCOMP_RET_KILL_PROCESS);
    // The number stays in the accumulator from rule to rule, as a rule that does not match jumps
    // over its own loads.
    f.load(NR);
    // The x32 system-call numbers would slip past every comparison below.
    f.jump(BPF_JGE, 0x40000000, 0, 1);
    f.ret(SECCOMP_RET_KILL_PROCESS);
    for (const syscall_rule &rule : rules) {
        // In the serving phase the clone entry, marked start_up, is left out, so a new thread then
        // meets default_action.
        if (now == phase::start_up || rule.until == phase::serving) {
            emit_rule(f, rule, self);
        }
    }
    // Reached when no rule matched. A filter must end in a return, or the kernel will not accept
    // it.
    f.refuse();
    return f.program();
}

}  // namespace velto_helper
