// The thread count a host asks for reaches the voices' sessions: through
// velto_set_num_threads, or VELTO_NUM_THREADS when the host makes no call.
// Each case runs a small C host in a fresh process, since the choice is
// process-wide and the variable counts only until the first call.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_program.h"
#include "test_voices.h"

namespace {

using velto_test::run_program;
using velto_test::voice_path;

// "told=T added=N left=M" from the probe: the count velto_get_num_threads
// gave before the load, threads its voice's session started, and those still
// running after the voice was unloaded.
struct Probe {
    int told = -1;
    int added = -1;
    int left = -1;
};

constexpr const char *UNSET = nullptr;

Probe probe(const char *env_value, const char *call_value) {
    std::vector<std::string> words = {"env"};
    if (env_value == UNSET) {
        words.push_back("-u");
        words.push_back("VELTO_NUM_THREADS");
    } else {
        words.push_back(std::string("VELTO_NUM_THREADS=") + env_value);
    }
    words.push_back(VELTO_THREAD_PROBE);
    words.push_back(voice_path("echo"));
    if (call_value != nullptr) {
        words.push_back(call_value);
    }
    const velto_test::ProgramRun run = run_program(words);
    Probe result;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::sscanf(run.out.c_str(), "told=%d added=%d left=%d", &result.told, &result.added, &result.left), 3)
        << run.out;
    return result;
}

int usable_cpus() {
    cpu_set_t cpus;
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
}

TEST(SessionThreads, TheChosenCountReachesTheSessionAndEndsWithIt) {
    // A pool of n threads is the caller's thread and n - 1 workers; never
    // more than the CPUs the process may use.
    const int four = std::min(4, usable_cpus()) - 1;
    const int choice = probe(UNSET, nullptr).added;  // ONNX Runtime's own
    struct Case {
        const char *env;
        const char *call;
        int told;
        int added;
    };
    const Case cases[] = {
        {UNSET, "1", 1, 0},                   // one thread: no workers
        {UNSET, "4", 4, four},                //
        {UNSET, "0", 0, choice},              // 0 is ONNX Runtime's choice
        {"1", nullptr, 1, 0},                 // no call: the variable counts
        {"4", nullptr, 4, four},              //
        {"4", "1", 1, 0},                     // a call outweighs the variable
        {"1", "0", 0, choice},                //
        {"abc", nullptr, 0, choice},          // invalid values are ignored
        {"-2", nullptr, 0, choice},           //
        {"3x", nullptr, 0, choice},           //
        {"", nullptr, 0, choice},             //
        {"99999999999", nullptr, 0, choice},  // beyond an int
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("env ") + (c.env != UNSET ? c.env : "unset") + ", call " +
                     (c.call != nullptr ? c.call : "none"));
        const Probe result = probe(c.env, c.call);
        EXPECT_EQ(result.told, c.told);
        EXPECT_EQ(result.added, c.added);
        EXPECT_EQ(result.left, 0);
    }
    // A count far above the machine's is lowered rather than started.
    const Probe many = probe(UNSET, "100000");
    EXPECT_EQ(many.told, 100000);  // the host's number as given
    EXPECT_EQ(many.added, usable_cpus() - 1);
}

}  // namespace
