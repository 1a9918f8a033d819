// The phonemizer helper seen from the host: what each way of dying looks
// like, its sandbox, the plainer second try, and a host that forks, ignores
// SIGCHLD or keeps descriptors open, and helpers started ahead for the
// children of a fork. The test-only helper's probes make it misbehave on
// request.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_stderr.h"
#include "case_name.h"
#include "phonemizer/client_test_hooks.h"
#include "phonemizer/phonemize.h"
#include "phonemizer/phonemize_plain.h"
#include "phonemizer/scripts.h"
#include "velto.h"

namespace {

using Codepoints = std::vector<int32_t>;

struct Call {
    int result = 0;
    Codepoints codepoints;
    std::string log;
};

Call phonemize(const std::string &text, const char *voice = "en-us") {
    Call call;
    Codepoints out(MAX_SYNTH_SYMBOLS);
    velto_test::CaptureStderr capture;
    call.result = phonemize_text(voice, text.c_str(), out.data(), MAX_SYNTH_SYMBOLS);
    call.log = capture.text();
    out.resize(call.result > 0 ? call.result : 0);
    call.codepoints = out;
    return call;
}

// A process watched through its pid file descriptor, opened while the
// process is still there; the descriptor becomes readable once it has ended.
class EndWatch {
public:
    explicit EndWatch(pid_t pid) : pidfd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
    ~EndWatch() {
        if (pidfd_ >= 0) {
            close(pidfd_);
        }
    }
    EndWatch(const EndWatch &) = delete;
    EndWatch &operator=(const EndWatch &) = delete;
    bool watching() const { return pidfd_ >= 0; }
    bool ends_within(int milliseconds) const {
        pollfd ended{pidfd_, POLLIN, 0};
        return poll(&ended, 1, milliseconds) == 1;
    }

private:
    int pidfd_;
};

class PhonemizerHelper : public testing::Test {
protected:
    static void SetUpTestSuite() { setenv("VELTO_PHONEMIZER", VELTO_PROBES_HELPER, 1); }
    void SetUp() override { ASSERT_EQ(phonemize_init(nullptr), 0); }
    void TearDown() override {
        velto::phonemizer_client::set_reply_timeout_ms(0);
        phonemize_terminate();
    }

    // After anything, an ordinary call speaks as on a fresh helper, with no
    // line of its own.
    static void expect_ordinary_speech() {
        static const Codepoints hello = [] {
            Codepoints out(64);
            out.resize(static_cast<size_t>(std::max(phonemize_text("en-us", "hello", out.data(), 64), 0)));
            return out;
        }();
        ASSERT_FALSE(hello.empty());
        const Call after = phonemize("hello");
        EXPECT_EQ(after.codepoints, hello);
        EXPECT_EQ(after.log, "");
    }
};

struct Misdeed {
    const char *name;
    const char *probe;
    const char *death;         // how the line describes the end, as a pattern
    bool at_the_host = false;  // the probe names the host's process id
};

// What the host's process could lose to a helper taken over by text.
struct HostState {
    rlim_t cpu_limit = 0;
    int priority = 0;
    int cpus = 0;
    bool operator==(const HostState &) const = default;
};

HostState host_state() {
    HostState state;
    rlimit cpu{};
    getrlimit(RLIMIT_CPU, &cpu);
    state.cpu_limit = cpu.rlim_cur;
    errno = 0;
    state.priority = getpriority(PRIO_PROCESS, 0);
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    state.cpus = CPU_COUNT(&set);
    return state;
}

class HelperMisdeeds : public PhonemizerHelper, public testing::WithParamInterface<Misdeed> {};

// Each probe text ends a new helper again and stays the same in its plainer
// form, so there are two lines and no third try. The timeout leaves a sanitizer in the helper time to
// write its report on a busy machine before the hang's ending is due.
TEST_P(HelperMisdeeds, EndTheHelperNotTheHost) {
    velto::phonemizer_client::set_reply_timeout_ms(2000);
    const HostState before = host_state();
    std::string text = std::string("veltoprobe ") + GetParam().probe;
    if (GetParam().at_the_host) {
        text += " " + std::to_string(getpid());
    }
    const Call call = phonemize(text);
    EXPECT_EQ(call.result, -1);
    const std::string death = std::string("espeak-ng phonemizer (") + GetParam().death + ") \\(voice en-us, " +
                              std::to_string(text.size() + 1) + " bytes of text\\); ";
    const std::regex line(death + "trying it again on a new helper\n" + death + "the text is not spoken\n");
    EXPECT_TRUE(std::regex_match(call.log, line)) << call.log;
    EXPECT_EQ(velto::phonemizer_client::helper_pid(), 0);
    EXPECT_TRUE(host_state() == before) << "the host's limits, priority or CPUs changed";
    expect_ordinary_speech();
}

// A crash may be reported by a sanitizer in the helper (status 1) or end it
// by its signal; a sandbox rule always ends it with SIGSYS.
constexpr char CRASH[] = "was killed by signal (11|31) \\([^)]*\\)|exited with status 1";
constexpr char SANDBOX[] = "was killed by signal 31 \\(Bad system call\\)";

INSTANTIATE_TEST_SUITE_P(
    Phonemizer, HelperMisdeeds,
    testing::Values(
        Misdeed{"segfault", "segv", CRASH}, Misdeed{"abort", "abort", "was killed by signal 6 \\(Aborted\\)"},
        Misdeed{"exit", "exit", "exited with status 3"},
        Misdeed{"hang", "hang", "did not answer within 2000 ms and was ended"},
        Misdeed{"malformed_reply", "garbage", "sent a malformed reply and was ended"},
        Misdeed{"execve", "execve", SANDBOX}, Misdeed{"socket", "socket", SANDBOX},
        Misdeed{"open_for_writing", "open-write", SANDBOX}, Misdeed{"ptrace", "ptrace", SANDBOX},
        Misdeed{"signal_to_the_host", "kill", SANDBOX, true},
        Misdeed{"cpu_limit_of_the_host", "prlimit", SANDBOX, true},
        Misdeed{"priority_of_the_host", "setpriority", SANDBOX, true},
        Misdeed{"cpus_of_the_host", "sched-setaffinity", SANDBOX, true}, Misdeed{"fchmod", "fchmod", SANDBOX},
        Misdeed{"fchown", "fchown", SANDBOX}, Misdeed{"fsetxattr", "fsetxattr", SANDBOX},
        Misdeed{"utimensat", "utimensat", SANDBOX}, Misdeed{"writable_and_executable_memory", "wx-memory", SANDBOX},
        Misdeed{"memory_made_executable", "mprotect-exec", SANDBOX}, Misdeed{"memfd_create", "memfd-create", SANDBOX},
        Misdeed{"fork", "fork", SANDBOX}, Misdeed{"clone_into_a_user_namespace", "clone-newuser", SANDBOX},
        Misdeed{"a_thread_once_started", "thread", SANDBOX}, Misdeed{"setsid", "setsid", SANDBOX},
        Misdeed{"reboot", "reboot", SANDBOX}, Misdeed{"iopl", "iopl", SANDBOX},
        Misdeed{"finit_module", "finit-module", SANDBOX}, Misdeed{"kexec_load", "kexec-load", SANDBOX}),
    velto_test::CaseName());

// Landlock leaves the helper nothing to read but espeak-ng's data and the
// C library's locale files: an open elsewhere fails, and the helper lives.
TEST_F(PhonemizerHelper, ReadsOutsideTheDataAreRefused) {
    const std::string host_memory = "/proc/" + std::to_string(getpid()) + "/mem";
    for (const std::string &path : {host_memory, std::string("/etc/shadow"), std::string("/etc/passwd")}) {
        const Call call = phonemize("veltoprobe read " + path);
        EXPECT_EQ(call.codepoints, (Codepoints{'!', -1, EACCES})) << path;
        EXPECT_EQ(call.log, "");
    }
    expect_ordinary_speech();
}

// The installed helper carries no probes: a probe's text is only text.
TEST_F(PhonemizerHelper, TheInstalledHelperHasNoProbes) {
    phonemize_terminate();
    setenv("VELTO_PHONEMIZER", VELTO_INSTALLED_HELPER, 1);
    ASSERT_EQ(phonemize_init(nullptr), 0);
    const Call call = phonemize("veltoprobe segv");
    EXPECT_GT(call.result, 0);
    EXPECT_EQ(call.log, "");
    setenv("VELTO_PHONEMIZER", VELTO_PROBES_HELPER, 1);
}

// Of the host's environment the helper gets only where espeak-ng's data is
// (and a sanitizer's options).
TEST_F(PhonemizerHelper, TheHelperGetsOnlyWhatEspeakNgReadsOfTheEnvironment) {
    phonemize_terminate();
    setenv("VELTO_TEST_SECRET", "not for the helper", 1);
    setenv("ESPEAK_DATA_PATH", "/usr/lib/x86_64-linux-gnu", 1);
    ASSERT_EQ(phonemize_init(nullptr), 0);
    const Codepoints text = phonemize("veltoprobe environment").codepoints;
    const std::string environment(text.begin(), text.end());
    unsetenv("VELTO_TEST_SECRET");
    unsetenv("ESPEAK_DATA_PATH");
    EXPECT_NE(environment.find("ESPEAK_DATA_PATH=/usr/lib/x86_64-linux-gnu\n"), std::string::npos) << environment;
    EXPECT_EQ(environment.find("VELTO_TEST_SECRET"), std::string::npos) << environment;
    EXPECT_EQ(("\n" + environment).find("\nPATH="), std::string::npos) << environment;
}

// A field of /proc/PID/status or /proc/PID/limits: the words after the
// line's label.
std::string proc_field(pid_t pid, const char *file, const std::string &label) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(label, 0) == 0) {
            std::istringstream rest(line.substr(label.size()));
            std::string first;
            rest >> first;
            return first;
        }
    }
    return "(missing)";
}

TEST_F(PhonemizerHelper, RunsWithItsLimitsAndOnlyItsSocket) {
    // A descriptor of the host's without close-on-exec must not reach the
    // helper.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    phonemize_terminate();
    ASSERT_EQ(phonemize_init(nullptr), 0);
    // The standard three, the socket, its own /proc/self/statm and
    // /proc/loadavg.
    EXPECT_EQ(phonemize("veltoprobe fds").codepoints, (Codepoints{0, 1, 2, 3, 4, 5}));
    close(leaked);

    const pid_t helper = velto::phonemizer_client::helper_pid();
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(proc_field(helper, "limits", "Max address space"), "unlimited") << "under AddressSanitizer";
#else
    EXPECT_EQ(proc_field(helper, "limits", "Max address space"), "1073741824");
#endif
    EXPECT_EQ(proc_field(helper, "limits", "Max cpu time"), "300");
    EXPECT_EQ(proc_field(helper, "limits", "Max open files"), "16");
    EXPECT_EQ(proc_field(helper, "limits", "Max core file size"), "0");
    EXPECT_EQ(proc_field(helper, "status", "NoNewPrivs:"), "1");
    EXPECT_EQ(proc_field(helper, "status", "Seccomp:"), "2");
    EXPECT_EQ(proc_field(helper, "status", "Seccomp_filters:"), "2") << "the start-up filter and the serving one";
    for (const char *set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"}) {
        EXPECT_EQ(proc_field(helper, "status", set), "0000000000000000") << set;
    }
    if (geteuid() == 0) {
        // A root host's helper runs as nobody, and undumpable: its /proc
        // files stay root's.
        EXPECT_EQ(proc_field(helper, "status", "Uid:"), "65534");
        EXPECT_EQ(proc_field(helper, "status", "Gid:"), "65534");
        EXPECT_EQ(proc_field(helper, "status", "CapBnd:"), "0000000000000000");
        struct stat info {};
        ASSERT_EQ(stat(("/proc/" + std::to_string(helper) + "/status").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << "dumpable";
    }
}

// The probe dies on any character beyond U+07FF, as espeak-ng once did on
// the Hindi of "Hello. ---नमस्ते".
TEST_F(PhonemizerHelper, ATextThatEndsTheHelperIsSpokenAgainInItsPlainerForm) {
    const std::string text = "veltoprobe crash-unless-plain Hello. -नमस्ते";
    const Call call = phonemize(text);
    std::string plain = text + " ";
    const int plain_length = velto::plain_espeak_text(plain.data(), static_cast<int>(plain.size()), "en-us");
    ASSERT_GT(plain_length, 0);
    plain.resize(static_cast<size_t>(plain_length));
    EXPECT_EQ(plain, "veltoprobe crash-unless-plain Hello. -" + std::string(6 + 1, ' '));
    ASSERT_GT(call.result, 0);
    EXPECT_EQ(call.codepoints, phonemize(plain).codepoints);
    const std::string death = "espeak-ng phonemizer was killed by signal 6 (Aborted) (voice en-us, " +
                              std::to_string(text.size() + 1) + " bytes of text); ";
    EXPECT_EQ(call.log, death + "trying it again on a new helper\n" + death +
                            "speaking it with only the voice's script and plain punctuation\n");
}

// A helper that answers far slower than helpers do, twice in a row, is
// replaced once it has answered; the texts are spoken all the same.
TEST_F(PhonemizerHelper, AHelperSlowTwiceInARowIsReplaced) {
    ASSERT_GT(phonemize("hello").result, 0);
    const pid_t helper = velto::phonemizer_client::helper_pid();
    const std::string slow = "veltoprobe slow 400";
    const Codepoints first = phonemize(slow).codepoints;
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(velto::phonemizer_client::helper_pid(), helper) << "replaced after one slow reply";
    const Call second = phonemize(slow);
    EXPECT_EQ(second.codepoints, first);
    EXPECT_EQ(second.log,
              "The phonemizer helper answered over 10 times slower than usual twice in a row; it is replaced\n");
    EXPECT_NE(velto::phonemizer_client::helper_pid(), helper);
    expect_ordinary_speech();
}

// A helper killed from outside in the middle of a call (the out-of-memory
// killer, an operator) loses nothing: the same text is spoken, whole, by a
// new helper.
TEST_F(PhonemizerHelper, ATextWhoseHelperWasKilledFromOutsideIsSpokenWhole) {
    const std::string text = "veltoprobe slow 600";
    const Codepoints whole = phonemize(text).codepoints;
    ASSERT_FALSE(whole.empty());
    const pid_t helper = velto::phonemizer_client::helper_pid();
    std::thread killer([helper] {
        usleep(200 * 1000);  // the request is in the helper by then
        kill(helper, SIGKILL);
    });
    const Call call = phonemize(text);
    killer.join();
    EXPECT_EQ(call.codepoints, whole);
    EXPECT_EQ(call.log, "espeak-ng phonemizer was killed by signal 9 (Killed) (voice en-us, " +
                            std::to_string(text.size() + 1) + " bytes of text); trying it again on a new helper\n");
    EXPECT_NE(velto::phonemizer_client::helper_pid(), helper);
}

TEST_F(PhonemizerHelper, AHelperKilledMidCallFailsThatCallOnly) {
    velto::phonemizer_client::set_reply_timeout_ms(5000);
    ASSERT_GT(phonemize("hello").result, 0);
    const pid_t helper = velto::phonemizer_client::helper_pid();
    ASSERT_GT(helper, 0);
    const Call call = phonemize("veltoprobe sigkill");
    EXPECT_EQ(call.result, -1);
    EXPECT_NE(call.log.find("espeak-ng phonemizer was killed by signal 9 (Killed)"), std::string::npos) << call.log;
    expect_ordinary_speech();
    EXPECT_NE(velto::phonemizer_client::helper_pid(), helper);
}

// Kills the running helper and returns once it is gone. Its pid file
// descriptor becomes readable once all its threads are gone, and with them
// its socket; before that the next call could not tell a helper dying between
// calls from one dying during that call.
void kill_helper_and_wait() {
    const pid_t helper = velto::phonemizer_client::helper_pid();
    const EndWatch watch(helper);
    ASSERT_TRUE(watch.watching());
    kill(helper, SIGKILL);
    ASSERT_TRUE(watch.ends_within(5000));
}

// A helper that cannot be started for want of descriptors: the line names
// the cause, and the phonemizer starts once they are back.
TEST_F(PhonemizerHelper, WhenDescriptorsRunOutTheLineNamesTheCause) {
    phonemize_terminate();
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        taken.push_back(fd);
    }
    // Room for the capture of the lines, not for a helper.
    for (int i = 0; i < 2 && !taken.empty(); ++i) {
        close(taken.back());
        taken.pop_back();
    }
    int started = 0;
    std::string log;
    {
        velto_test::CaptureStderr capture;
        started = phonemize_init(nullptr);
        log = capture.text();
    }
    for (int fd : taken) {
        close(fd);
    }
    EXPECT_EQ(started, -1);
    EXPECT_NE(log.find("Too many open files"), std::string::npos) << log;
    ASSERT_EQ(phonemize_init(nullptr), 0);
    expect_ordinary_speech();
}

TEST_F(PhonemizerHelper, AHelperThatDiedBetweenCallsIsReplacedQuietly) {
    ASSERT_GT(phonemize("hello").result, 0);
    kill_helper_and_wait();
    expect_ordinary_speech();
}

// The kernel's parent-death signal follows the thread that started a child,
// not its process: a host calling from short-lived threads must not lose its
// helper each time one of them ends.
TEST_F(PhonemizerHelper, AHelperStartedByAThreadOutlivesThatThread) {
    ASSERT_GT(phonemize("hello").result, 0);
    kill_helper_and_wait();
    std::thread([] { EXPECT_GT(phonemize("hello").result, 0); }).join();
    const pid_t helper = velto::phonemizer_client::helper_pid();
    ASSERT_GT(helper, 0);
    const EndWatch watch(helper);
    ASSERT_TRUE(watch.watching());
    EXPECT_FALSE(watch.ends_within(300)) << "the helper ended with the thread that started it";
    expect_ordinary_speech();
    EXPECT_EQ(velto::phonemizer_client::helper_pid(), helper);
}

// And it still ends with its process, even while a child of that process
// holds its socket open.
TEST_F(PhonemizerHelper, AHelperEndsWithTheProcessThatStartedIt) {
    int report[2];
    int go[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t host = fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        pid_t pids[2] = {phonemize("hello").result > 0 ? velto::phonemizer_client::helper_pid() : 0, fork()};
        if (pids[1] == 0) {
            alarm(30);  // in case the test is gone
            pause();
        }
        char byte = 0;
        const bool reported = write(report[1], pids, sizeof pids) == sizeof pids && read(go[0], &byte, 1) == 1;
        _exit(reported ? 0 : 1);
    }
    pid_t pids[2] = {0, 0};
    ASSERT_EQ(read(report[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
    const EndWatch watch(pids[0]);
    ASSERT_EQ(write(go[1], "", 1), 1);
    for (int fd : {report[0], report[1], go[0], go[1]}) {
        close(fd);
    }
    int status = 0;
    waitpid(host, &status, 0);
    ASSERT_GT(pids[0], 0);
    ASSERT_TRUE(watch.watching());
    EXPECT_TRUE(watch.ends_within(5000)) << "the helper outlived its process";
    kill(pids[1], SIGKILL);
}

TEST_F(PhonemizerHelper, TerminateEndsTheHelperAndLeavesNoZombie) {
    ASSERT_GT(phonemize("hello").result, 0);
    const pid_t helper = velto::phonemizer_client::helper_pid();
    phonemize_terminate();
    EXPECT_EQ(kill(helper, 0), -1) << "the helper is still there, or a zombie";
    EXPECT_EQ(errno, ESRCH);
    ASSERT_EQ(phonemize_init(nullptr), 0);
}

TEST_F(PhonemizerHelper, AHostThatIgnoresSigchldOrSigpipeIsServedAlike) {
    for (void (*handler)(int) : {SIG_IGN, SIG_DFL}) {
        signal(SIGCHLD, handler);
        signal(SIGPIPE, SIG_DFL);
        EXPECT_EQ(phonemize("veltoprobe exit").result, -1);
        expect_ordinary_speech();
        phonemize_terminate();
        ASSERT_EQ(phonemize_init(nullptr), 0);
        expect_ordinary_speech();
    }
    signal(SIGCHLD, SIG_DFL);
}

// The child of a fork must not talk over its parent's socket: it starts a
// helper of its own, and the parent's goes on serving the parent.
TEST_F(PhonemizerHelper, AForkedChildGetsItsOwnHelper) {
    ASSERT_GT(phonemize("hello").result, 0);
    const pid_t parent_helper = velto::phonemizer_client::helper_pid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int32_t out[64];
        const bool spoke = phonemize_text("en-us", "hello", out, 64) > 0;
        const pid_t own = velto::phonemizer_client::helper_pid();
        const bool separate = own > 0 && own != parent_helper;
        phonemize_terminate();
        _exit(spoke && separate ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(velto::phonemizer_client::helper_pid(), parent_helper);
    expect_ordinary_speech();
}

TEST(PhonemizerStart, DamagedDataEndsOnlyTheHelper) {
    // Every file espeak-ng looks for is there, and empty: espeak-ng calls
    // exit(1) while reading them.
    char pattern[] = "/tmp/velto-damaged-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    for (const char *name : {"phontab", "phonindex", "phondata", "intonations"}) {
        std::ofstream(dir + "/" + name);
    }
    {
        velto_test::CaptureStderr capture;
        EXPECT_EQ(phonemize_init(dir.c_str()), -1);
        EXPECT_EQ(capture.text(),
                  "espeak-ng could not start with the data in " + dir + ": the phonemizer exited with status 1\n");
    }
    {
        velto_test::CaptureStderr capture;
        EXPECT_EQ(velto_init(dir.c_str()), -1);
        // The runtime's environment is made while the helper starts; its
        // failure still reads as espeak-ng's alone.
        EXPECT_EQ(capture.text(), "espeak-ng could not start with the data in " + dir +
                                      ": the phonemizer exited with status 1\n"
                                      "[velto] ERROR: Failed to initialize espeak-ng (data path: " +
                                      dir + ")\n");
        EXPECT_EQ(std::string(velto_get_error()), "Failed to initialize espeak-ng (data path: " + dir + ")");
    }
    // Nothing of the failed attempt is left in the way of the next one.
    {
        velto_test::CaptureStderr capture;
        ASSERT_EQ(velto_init(nullptr), 0);
        velto_shutdown();
    }
    std::filesystem::remove_all(dir);
}

TEST(PhonemizerStart, AHelperThatCannotBeStartedIsReported) {
    setenv("VELTO_PHONEMIZER", "/nonexistent/velto-phonemizer", 1);
    velto_test::CaptureStderr capture;
    EXPECT_EQ(phonemize_init(nullptr), -1);
    EXPECT_EQ(capture.text(),
              "espeak-ng could not start with the data in (default): the phonemizer could not be "
              "started (/nonexistent/velto-phonemizer: No such file or directory)\n");
    unsetenv("VELTO_PHONEMIZER");
}

struct PlainCase {
    const char *name;
    const char *voice;
    std::string text;
    std::string plain;  // empty: nothing to change
};

class PlainForm : public testing::TestWithParam<PlainCase> {};

TEST_P(PlainForm, KeepsTheVoicesScriptAndPlainPunctuation) {
    std::string text = GetParam().text;
    const int length = velto::plain_espeak_text(text.data(), static_cast<int>(text.size()), GetParam().voice);
    if (GetParam().plain.empty()) {
        EXPECT_EQ(length, -1);
        EXPECT_EQ(text, GetParam().text);
    } else {
        ASSERT_GE(length, 0);
        EXPECT_EQ(text.substr(0, static_cast<size_t>(length)), GetParam().plain);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phonemizer, PlainForm,
    testing::Values(PlainCase{"plain_english_unchanged", "en-us", "Hello, world! It's 3 o'clock.", ""},
                    PlainCase{"accents_are_latin", "fr", "Ça coûte 5 €, déjà.", "Ça coûte 5  , déjà."},
                    PlainCase{"second_script_goes", "en-us", "Hello. ---नमस्ते", "Hello. -        "},
                    PlainCase{"own_script_stays", "hi", "Hello. ---नमस्ते", "Hello. -  नमस्ते"},
                    PlainCase{"cyrillic", "ru", "Привет, ψ мир`", "Привет,   мир "},
                    PlainCase{"han", "cmn", "你好，世界。ᆀ", "你好，世界。 "},
                    PlainCase{"arabic", "ar", "مرحبا، 13 Ω", "مرحبا، 13  "},
                    PlainCase{"vietnamese_tones_are_latin", "vi", "Xin chào. `Việt`", "Xin chào.  Việt "},
                    PlainCase{"symbols_and_doubled_punctuation", "de", "Ja?! (so) [x] ~~", "Ja?  (so)  x    "},
                    // The whole Armenian block, the dram sign included, and
                    // the three Georgian alphabets, as the guard has them.
                    PlainCase{"armenian_block", "hy", "Բարեւ ֏ ֍", ""},
                    PlainCase{"georgian_alphabets", "ka",
                              "გამარჯობა ᲒᲐᲛᲐᲠᲯᲝᲑᲐ ⴂⴀⴋⴀ", ""},
                    PlainCase{"armenian_elsewhere", "en-us", "Hi ֏", "Hi  "},
                    PlainCase{"voice_letter_case", "RU", "Привет", ""},
                    // Voices whose script the table once had wrong.
                    PlainCase{"serbian_in_cyrillic", "sr", "Здраво свете, zdravo svete. ψ",
                              "Здраво свете, zdravo svete.  "},
                    PlainCase{"shan_in_myanmar", "shn", "မႂ်ႇသုင်ၶႃႈ Ω", "မႂ်ႇသုင်ၶႃႈ  "},
                    PlainCase{"cherokee", "chr-US-Qaaa-x-west", "ᎣᏏᏲ Ω", "ᎣᏏᏲ  "},
                    PlainCase{"bishnupriya_in_bengali", "bpy", "নমস্কার नमस्ते", "নমস্কার       "},
                    PlainCase{"mandarin_pinyin_is_latin", "cmn-latn-pinyin", "nǐ hǎo 你好", "nǐ hǎo   "}),
    velto_test::CaseName());

// The script table against espeak-ng's list of voices: every voice it lists
// is written in the script given here (a new voice must be added, so that
// its plainer form keeps its own letters).
TEST(Scripts, EveryEspeakNgVoiceHasItsScript) {
    namespace ranges = velto::script_ranges;
    const std::pair<const char *, const velto::code_range *> written[] = {
        {"ru be bg kk ky mk tt ba cv nog uk ru-lv", ranges::CYRILLIC},
        {"sr", ranges::LATIN_AND_CYRILLIC},
        {"el grc", ranges::GREEK},
        {"hy hyw", ranges::ARMENIAN},
        {"ka", ranges::GEORGIAN},
        {"he", ranges::HEBREW},
        {"ar fa sd ug ur", ranges::ARABIC},
        {"hi mr ne kok", ranges::DEVANAGARI},
        {"bn as bpy", ranges::BENGALI},
        {"pa", ranges::GURMUKHI},
        {"gu", ranges::GUJARATI},
        {"or", ranges::ORIYA},
        {"ta", ranges::TAMIL},
        {"te", ranges::TELUGU},
        {"kn", ranges::KANNADA},
        {"ml", ranges::MALAYALAM},
        {"si", ranges::SINHALA},
        {"th", ranges::THAI},
        {"my shn", ranges::MYANMAR},
        {"am", ranges::ETHIOPIC},
        {"chr-US-Qaaa-x-west", ranges::CHEROKEE},
        {"cmn hak yue", ranges::HAN},
        {"ja", ranges::JAPANESE},
        {"ko", ranges::HANGUL},
    };
    std::map<std::string, const velto::code_range *> expected;
    for (const auto &[voices, letters] : written) {
        std::istringstream names(voices);
        for (std::string name; names >> name;) {
            expected[name] = letters;
        }
    }
    FILE *list = popen("espeak-ng --voices", "r");
    ASSERT_NE(list, nullptr);
    char line[512];
    int voices = 0;
    for (bool header = true; std::fgets(line, sizeof line, list) != nullptr; header = false) {
        std::istringstream fields(line);
        std::string priority;
        std::string voice;
        fields >> priority >> voice;
        if (header || voice.empty()) {
            continue;
        }
        ++voices;
        const auto found = expected.find(voice);
        // Every voice not named above reads Latin.
        const velto::code_range *letters = found == expected.end() ? ranges::LATIN : found->second;
        EXPECT_EQ(velto::script_of_voice(voice.c_str()).letters.data(), letters) << voice;
    }
    pclose(list);
    EXPECT_GT(voices, 100);
}

}  // namespace

// A voice prepared ahead (as a voice load does) changes no later result and
// writes nothing, whatever happens between the request and the next call.
struct Interlude {
    const char *name;
    const char *prepared_voice;
    void (*meanwhile)();
};

class PreparedVoice : public PhonemizerHelper, public testing::WithParamInterface<Interlude> {};

void fork_a_child_that_speaks() {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int32_t out[64];
        const bool spoke = phonemize_text("de", "hallo", out, 64) > 0;
        phonemize_terminate();
        _exit(spoke ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_P(PreparedVoice, ChangesNoResultAndWritesNothing) {
    const Codepoints german = phonemize("hallo", "de").codepoints;
    ASSERT_FALSE(german.empty());
    velto_test::CaptureStderr capture;
    velto::prepare_phonemizer_voice(GetParam().prepared_voice);
    GetParam().meanwhile();
    EXPECT_EQ(capture.text(), "");
    expect_ordinary_speech();
    EXPECT_EQ(phonemize("hallo", "de").codepoints, german);
    const Call unknown = phonemize("hello", "xx-no-such-voice");
    EXPECT_EQ(unknown.result, -1);
    EXPECT_EQ(unknown.log, "Failed to set espeak voice: xx-no-such-voice\n");
}

INSTANTIATE_TEST_SUITE_P(
    Phonemizer, PreparedVoice,
    testing::Values(Interlude{"the_same_voice_next", "en-us", [] {}}, Interlude{"another_voice_next", "de", [] {}},
                    Interlude{"an_unknown_voice", "xx-no-such-voice", [] {}},
                    Interlude{"a_refused_name", "mb-en1", [] {}},
                    Interlude{"the_helper_killed_meanwhile", "de", kill_helper_and_wait},
                    Interlude{"a_fork_meanwhile", "en-us", fork_a_child_that_speaks},
                    Interlude{"prepared_twice", "de", [] { velto::prepare_phonemizer_voice("en-us"); }}),
    velto_test::CaseName());

// Helpers started ahead for the children of a fork (velto_prepare_forks):
// a child takes one on its first call, and nothing it says changes.

namespace {

pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: the name may hold spaces, the last ')' ends it.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

// How a child's first call went, as its exit status.
enum ChildSaw { TOOK_A_SPARE = 0, STARTED_ITS_OWN = 2, FAILED = 1 };

// Forks a child that phonemizes text in voice and reports whose helper
// answered; the child also fails when the result differs from expected or
// the call wrote a line.
ChildSaw child_phonemizes(const std::string &text, const char *voice, const Codepoints &expected) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        const Call call = phonemize(text, voice);
        const pid_t helper = velto::phonemizer_client::helper_pid();
        const bool spoke = call.codepoints == expected && call.log.empty() && helper > 0;
        const pid_t started_by = spoke ? parent_of(helper) : 0;
        phonemize_terminate();
        ChildSaw saw = FAILED;
        if (started_by == parent) {
            saw = TOOK_A_SPARE;
        } else if (started_by == getpid()) {
            saw = STARTED_ITS_OWN;
        }
        _exit(saw);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return FAILED;
    }
    return static_cast<ChildSaw>(WEXITSTATUS(status));
}

void wait_until_ended(pid_t pid) {
    const EndWatch watch(pid);
    if (watch.watching()) {
        EXPECT_TRUE(watch.ends_within(5000));
    }
}

class PreparedForks : public PhonemizerHelper {
protected:
    void SetUp() override {
        PhonemizerHelper::SetUp();
        hello_ = phonemize("hello").codepoints;
        ASSERT_FALSE(hello_.empty());
        own_helper_ = velto::phonemizer_client::helper_pid();
    }
    void TearDown() override {
        velto::prepare_phonemizer_forks(0);
        EXPECT_EQ(velto::phonemizer_client::helper_pid(), own_helper_) << "the parent's own helper changed";
        expect_ordinary_speech();
        PhonemizerHelper::TearDown();
    }
    Codepoints hello_;
    pid_t own_helper_ = 0;
};

TEST_F(PreparedForks, EachChildTakesOneUntilNoneIsLeft) {
    ASSERT_EQ(velto::prepare_phonemizer_forks(2), 2);
    const std::vector<pid_t> spares = velto::phonemizer_client::spare_helper_pids();
    for (pid_t spare : spares) {
        EXPECT_EQ(parent_of(spare), getpid());
    }
    EXPECT_EQ(child_phonemizes("hello", "en-us", hello_), TOOK_A_SPARE);
    EXPECT_EQ(child_phonemizes("hello", "en-us", hello_), TOOK_A_SPARE);
    EXPECT_EQ(child_phonemizes("hello", "en-us", hello_), STARTED_ITS_OWN);
    // Each child's end ended the spare it took; once let go, this process
    // collects them.
    for (pid_t spare : spares) {
        wait_until_ended(spare);
    }
    velto::prepare_phonemizer_forks(0);
    ASSERT_GT(phonemize("hello").result, 0);
    for (pid_t spare : spares) {
        EXPECT_EQ(kill(spare, 0), -1) << spare << " is still there, or a zombie";
    }
}

// A child that speaks its first text ("hello", from a spare if one is left),
// waits until the parent has done something, and then runs the rest of its
// part; it succeeded when every step spoke as expected.
class PausedChild {
public:
    PausedChild(const Codepoints &hello, const std::function<bool()> &then) {
        if (pipe(took_) != 0 || pipe(go_on_) != 0) {
            return;
        }
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            bool alike = phonemize("hello").codepoints == hello;
            alike = alike && parent_of(velto::phonemizer_client::helper_pid()) == parent;
            char byte = 1;
            alike = write(took_[1], &byte, 1) == 1 && read(go_on_[0], &byte, 1) == 1 && alike && then();
            phonemize_terminate();
            _exit(alike ? 0 : 1);
        }
    }
    ~PausedChild() {
        for (int fd : {took_[0], took_[1], go_on_[0], go_on_[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    bool has_spoken() {
        char byte = 0;
        return pid_ > 0 && read(took_[0], &byte, 1) == 1;
    }
    bool go_on_and_succeed() {
        char byte = 1;
        int status = 0;
        return write(go_on_[1], &byte, 1) == 1 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

private:
    int took_[2] = {-1, -1};
    int go_on_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// A spare a child still holds when the parent lets go, however often, is
// collected once the child is done with it (a second letting go used to
// forget it, leaving a zombie).
TEST_F(PreparedForks, ASpareLetGoOfWhileAChildHoldsItIsCollectedLater) {
    ASSERT_EQ(velto::prepare_phonemizer_forks(1), 1);
    const pid_t spare = velto::phonemizer_client::spare_helper_pids().at(0);
    PausedChild child(hello_, [] { return true; });
    ASSERT_TRUE(child.has_spoken());
    velto::prepare_phonemizer_forks(0);
    velto::prepare_phonemizer_forks(0);
    EXPECT_TRUE(child.go_on_and_succeed());
    wait_until_ended(spare);
    ASSERT_GT(phonemize("hello").result, 0);
    EXPECT_EQ(kill(spare, 0), -1) << spare << " is still there, or a zombie";
}

// The voice a spare selected ahead is answered before the child's text,
// whichever voice the child then speaks in.
struct AheadCase {
    const char *name;
    std::vector<const char *> prepared;
    const char *spoken;
    const char *text;
};

class VoiceAhead : public PreparedForks, public testing::WithParamInterface<AheadCase> {};

TEST_P(VoiceAhead, IsAnsweredBeforeTheChildsText) {
    const Codepoints expected = phonemize(GetParam().text, GetParam().spoken).codepoints;
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(velto::prepare_phonemizer_forks(1), 1);
    for (const char *voice : GetParam().prepared) {
        velto::prepare_phonemizer_voice(voice);
    }
    EXPECT_EQ(child_phonemizes(GetParam().text, GetParam().spoken, expected), TOOK_A_SPARE);
}

INSTANTIATE_TEST_SUITE_P(Phonemizer, VoiceAhead,
                         testing::Values(AheadCase{"none", {}, "en-us", "hello"},
                                         AheadCase{"the_spoken_one", {"de"}, "de", "hallo"},
                                         AheadCase{"another_one", {"fr"}, "de", "hallo"},
                                         AheadCase{"an_unknown_one", {"xx-no-such-voice"}, "en-us", "hello"},
                                         AheadCase{"several", {"fr", "xx-no-such-voice", "de"}, "de", "hallo"}),
                         velto_test::CaseName());

// A voice the parent prepares once a child has taken its spare goes only to
// the spares no child holds: the child's next texts are answered as before
// (they were answered with the parent's voice selection, and came out empty).
TEST_F(PreparedForks, AVoicePreparedAfterAForkLeavesTheTakenSpareAlone) {
    ASSERT_EQ(velto::prepare_phonemizer_forks(2), 2);
    const Codepoints hello = hello_;
    PausedChild child(hello_, [&hello] {
        bool alike = true;
        for (int i = 0; i < 3 && alike; ++i) {
            const Call call = phonemize("hello");
            alike = call.codepoints == hello && call.log.empty();
        }
        return alike;
    });
    ASSERT_TRUE(child.has_spoken());
    velto::prepare_phonemizer_voice("de");
    EXPECT_TRUE(child.go_on_and_succeed());
    // The spare no child took selected the voice for the next child.
    const Codepoints hallo = phonemize("hallo", "de").codepoints;
    EXPECT_EQ(child_phonemizes("hallo", "de", hallo), TOOK_A_SPARE);
}

// However the spares went, the child's first call speaks as always.
struct SpareFate {
    const char *name;
    void (*before_the_fork)();
    ChildSaw expected;
};

class SpareFates : public PreparedForks, public testing::WithParamInterface<SpareFate> {};

TEST_P(SpareFates, TheChildSpeaksAlike) {
    ASSERT_EQ(velto::prepare_phonemizer_forks(1), 1);
    GetParam().before_the_fork();
    EXPECT_EQ(child_phonemizes("hello", "en-us", hello_), GetParam().expected);
}

void kill_the_spare() {
    const pid_t spare = velto::phonemizer_client::spare_helper_pids().at(0);
    kill(spare, SIGKILL);
    wait_until_ended(spare);
}

INSTANTIATE_TEST_SUITE_P(
    Phonemizer, SpareFates,
    testing::Values(SpareFate{"left_alone", [] {}, TOOK_A_SPARE},
                    SpareFate{"let_go_before_the_fork", [] { velto::prepare_phonemizer_forks(0); }, STARTED_ITS_OWN},
                    SpareFate{"prepared_again", [] { velto::prepare_phonemizer_forks(1); }, TOOK_A_SPARE},
                    SpareFate{"killed_before_the_fork", kill_the_spare, STARTED_ITS_OWN},
                    SpareFate{"the_parents_helper_killed", kill_helper_and_wait, TOOK_A_SPARE}),
    velto_test::CaseName());

}  // namespace

namespace {

// A host that collects every child: once its helper died while idle and was
// collected, that helper's process id may name another process. Forced here
// in a private pid namespace (root only): the next call's cleanup must not
// signal the process that took the id.
TEST(PhonemizerProcess, AProcessThatTookADeadHelpersIdIsNotSignalled) {
    setenv("VELTO_PHONEMIZER", VELTO_PROBES_HELPER, 1);
    const pid_t outer = fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        if (unshare(CLONE_NEWPID) != 0) {
            _exit(77);
        }
        const pid_t init = fork();
        if (init != 0) {
            int status = 0;
            waitpid(init, &status, 0);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
        // The namespace's first process: the host.
        alarm(60);
        int32_t out[64];
        if (phonemize_init(nullptr) != 0 || phonemize_text("en-us", "hello", out, 64) <= 0) {
            _exit(2);
        }
        const pid_t helper = velto::phonemizer_client::helper_pid();
        signal(SIGCHLD, SIG_IGN);  // every child collected as it ends
        kill(helper, SIGKILL);
        while (kill(helper, 0) == 0) {
            usleep(1000);
        }
        std::ofstream("/proc/sys/kernel/ns_last_pid") << helper - 1;
        const pid_t victim = fork();
        if (victim == 0) {
            for (;;) {
                pause();
            }
        }
        if (victim != helper) {
            kill(victim, SIGKILL);
            _exit(78);  // the id could not be forced
        }
        phonemize_text("en-us", "hello", out, 64);
        const bool alive = kill(victim, 0) == 0;
        kill(victim, SIGKILL);
        phonemize_terminate();
        _exit(alive ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78) {
        GTEST_SKIP() << "no private pid namespace, or its ids could not be set (needs root)";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the process that took the helper's id was killed";
}

// The descriptors of this process that are sockets or pidfds.
std::vector<int> sockets_and_pidfds() {
    std::vector<int> found;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:", 0) == 0 || target.find("pidfd") != std::string::npos) {
            found.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return found;
}

// A host that closes velto's descriptors and reuses their numbers for its
// own: velto must neither talk into the host's socket nor close it, and
// speaks through a new helper.
TEST_F(PhonemizerHelper, DescriptorsTheHostReusedAreLeftToIt) {
    velto::phonemizer_client::set_reply_timeout_ms(1000);
    ASSERT_GT(phonemize("hello").result, 0);
    const std::vector<int> numbers = sockets_and_pidfds();
    ASSERT_FALSE(numbers.empty());
    int own[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, own), 0);
    struct stat before {};
    ASSERT_EQ(fstat(own[0], &before), 0);
    for (int fd : numbers) {
        ASSERT_EQ(dup2(own[0], fd), fd);
    }
    const Call call = phonemize("hello");
    EXPECT_GT(call.result, 0);
    EXPECT_EQ(call.log, "");
    pollfd heard{own[1], POLLIN, 0};
    EXPECT_EQ(poll(&heard, 1, 0), 0) << "a request went into the host's socket";
    for (int fd : numbers) {
        struct stat now {};
        EXPECT_EQ(fstat(fd, &now), 0) << "velto closed the host's descriptor " << fd;
        EXPECT_EQ(now.st_ino, before.st_ino) << fd;
        close(fd);
    }
    close(own[0]);
    close(own[1]);
}

}  // namespace

namespace {

struct VoiceText {
    const char *name;
    const char *voice;
    const char *text;
};

class NumbersThatEndedEspeakNg : public PhonemizerHelper, public testing::WithParamInterface<VoiceText> {};

// Each ended espeak-ng in its voice, whole, and then in its plainer form,
// which keeps the digits: now the guard parts them, and no helper ends.
TEST_P(NumbersThatEndedEspeakNg, AreSpokenWithoutEndingAHelper) {
    const Call call = phonemize(GetParam().text, GetParam().voice);
    EXPECT_GT(call.result, 0);
    EXPECT_EQ(call.log, "");
}

INSTANTIATE_TEST_SUITE_P(Phonemizer, NumbersThatEndedEspeakNg,
                         testing::Values(VoiceText{"cantonese_13_digits", "yue", "Call 1234567890123 now."},
                                         VoiceText{"cantonese_14_digits_in_groups", "yue", "1,234,567,890,123"},
                                         VoiceText{"cantonese_before_a_point", "yue", "12345678901234.5"},
                                         VoiceText{"shan_13_digits", "shn", "1234567890123"},
                                         VoiceText{"shan_14_digits_in_groups", "shn", "12,345,678,901,234"},
                                         VoiceText{"irish_dotted_number", "ga", "Uimhir 0803.7.87.1 anois."},
                                         VoiceText{"irish_zeros", "ga", "0000.0.00.0"},
                                         VoiceText{"irish_long_chain", "ga", "0803.7.8.1.2.3.4"}),
                         velto_test::CaseName());

}  // namespace
