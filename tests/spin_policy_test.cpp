// How long the library spins for a helper's reply: about as long as such a
// reply takes, not at all for replies far off, backing off after empty
// spins, and never on a machine with more runnable threads than CPUs.

#include "phonemizer/spin_policy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using velto::phonemizer::machine_oversubscribed;
using velto::phonemizer::spin_policy;

constexpr size_t SENTENCE = 60;

// A policy that has seen n replies to sentences, each taking elapsed_ns and
// caught within its spin.
spin_policy taught(int n, int64_t elapsed_ns) {
    spin_policy policy;
    for (int i = 0; i < n; ++i) {
        const int64_t budget = policy.budget_ns(SENTENCE);
        policy.record(SENTENCE, elapsed_ns, budget > 0 ? std::max(budget, elapsed_ns) : 0);
    }
    return policy;
}

TEST(SpinPolicy, SpinsAboutAsLongAsTheUsualReply) {
    for (const int64_t usual : {20'000, 60'000, 90'000}) {
        spin_policy policy = taught(64, usual);
        const int64_t budget = policy.budget_ns(SENTENCE);
        EXPECT_GE(budget, usual) << "a usual reply is caught";
        EXPECT_LE(budget, std::min<int64_t>(3 * usual, spin_policy::MAX_SPIN_NS)) << usual;
    }
}

TEST(SpinPolicy, SleepsAtOnceForRepliesFarOffAndSpinsAgainOnceTheyAreNear) {
    spin_policy policy = taught(64, 2'000'000);
    EXPECT_EQ(policy.budget_ns(SENTENCE), 0);
    for (int i = 0; i < 64; ++i) {
        policy.record(SENTENCE, 30'000, policy.budget_ns(SENTENCE));
    }
    EXPECT_GT(policy.budget_ns(SENTENCE), 0);
}

TEST(SpinPolicy, EmptySpinsAreSkippedForLongerAndLonger) {
    spin_policy policy = taught(64, 30'000);
    // Each empty spin doubles the calls that do not spin after it.
    std::string seen;
    for (int call = 0; call < 16; ++call) {
        const int64_t budget = policy.budget_ns(SENTENCE);
        seen += budget > 0 ? 'S' : '-';
        if (budget > 0) {
            policy.record(SENTENCE, budget + 1, budget);  // came up empty
        } else {
            policy.record(SENTENCE, 30'000, 0);
        }
    }
    EXPECT_EQ(seen, "S-S--S----S-----");
    // One caught reply ends the back-off.
    spin_policy caught = taught(64, 30'000);
    caught.record(SENTENCE, 1'000'000, caught.budget_ns(SENTENCE));
    EXPECT_EQ(caught.budget_ns(SENTENCE), 0);
    const int64_t budget = caught.budget_ns(SENTENCE);
    ASSERT_GT(budget, 0);
    caught.record(SENTENCE, budget / 2, budget);
    EXPECT_GT(caught.budget_ns(SENTENCE), 0);
}

// The count is read again only every few milliseconds.
void wait_for_recount() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

// A file standing in for /proc/loadavg.
int load_count_file(const char *contents) {
    char path[] = "/tmp/velto-loadavg-XXXXXX";
    const int fd = mkstemp(path);
    unlink(path);
    if (fd >= 0) {
        (void)!write(fd, contents, std::char_traits<char>::length(contents));
    }
    return fd;
}

TEST(SpinPolicy, OversubscribedWhenRunnableThreadsOutnumberTheCpus) {
    const struct {
        const char *load_average;
        bool oversubscribed;
    } cases[] = {
        {"31.52 12.01 3.40 17/1000 4242\n", true},
        {"8.00 8.00 8.00 9/1000 4242\n", false},  // the reader itself is one of them
        {"0.01 0.02 0.00 1/312 4242\n", false},
        {"", false},
        {"not a load average", false},
    };
    for (const auto &c : cases) {
        const int fd = load_count_file(c.load_average);
        ASSERT_GE(fd, 0);
        wait_for_recount();
        EXPECT_EQ(machine_oversubscribed({fd, 8}), c.oversubscribed) << '"' << c.load_average << '"';
        close(fd);
    }
    // Read by name when no file is given: a count of this machine.
    wait_for_recount();
    (void)machine_oversubscribed();
}

}  // namespace
