// What running espeak-ng in the phonemizer helper costs: phonemize_text
// (guard, one round trip to the helper) against the same work done by
// espeak-ng in this process (guard, the clause loop, the same filter), on
// the ordinary sentences of tests/fixtures, timed in pairs side by side (the
// order alternates) so that both halves of a pair see the same load. The
// median of the per-call ratios is the figure. Also: starting a helper
// (spawn, sandbox, espeak_Initialize, handshake) against espeak_Initialize
// alone in a freshly forked process. Besides the time, the CPU each call
// costs: this thread's, plus the helper's for the helper path (a spinning
// side costs CPU the wall clock does not show).
//
//     bench_phonemizer [rounds] [burners]
//         rounds   rounds over all sentences (default 5)
//         burners  busy processes running meanwhile (default 0; "over"
//                  starts twice as many as there are CPUs online)

#include <espeak-ng/speak_lib.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "phonemizer/client_test_hooks.h"
#include "phonemizer/phoneme_clause.h"
#include "phonemizer/phonemize_guard.h"
#include "velto.h"

namespace {

using velto_bench::clock_type;
using velto_bench::seconds_since;

constexpr int COPY_SIZE = 8192;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

double median(const std::vector<double> &values) { return percentile(values, 0.5); }

struct sentence {
    const char *voice;
    std::string text;
};

std::vector<sentence> ordinary_sentences() {
    const struct {
        const char *file;
        const char *voice;
    } languages[] = {{"en.txt", "en-us"}, {"de.txt", "de"}, {"fr.txt", "fr"}, {"es.txt", "es"}};
    std::vector<sentence> out;
    for (const auto &language : languages) {
        std::ifstream in(std::string(VELTO_SOURCE_DIR) + "/tests/fixtures/ordinary-sentences/" + language.file);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) {
                out.push_back({language.voice, line});
            }
        }
    }
    return out;
}

int64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The CPU time a process has used, from the first field of its schedstat.
int64_t process_cpu_ns(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(pid));
    std::ifstream in(path);
    long long ns = 0;
    in >> ns;
    return ns;
}

// Busy processes, so that the machine has more runnable threads than CPUs.
std::vector<pid_t> start_burners(int count) {
    std::vector<pid_t> burners;
    for (int i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            for (;;) {
                __asm__ volatile("" ::: "memory");  // a loop the compiler keeps
            }
        }
        if (child > 0) {
            burners.push_back(child);
        }
    }
    return burners;
}

void stop_burners(const std::vector<pid_t> &burners) {
    for (const pid_t child : burners) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

// The phonemizer as it ran inside the host: the same guard, the voice
// selected only when it changes, the clause loop and the filter.
const char *g_selected = "";
int phonemize_in_process(const char *voice, const char *text, int32_t *out, int max) {
    char copy[COPY_SIZE];
    const size_t length = strnlen(text, COPY_SIZE - 1);
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    velto::guard_espeak_text(copy, static_cast<int>(length), COPY_SIZE, voice);
    if (std::strcmp(g_selected, voice) != 0) {
        espeak_SetVoiceByName(voice);
        g_selected = voice;
    }
    const void *cursor = copy;
    int count = 0;
    while (cursor != nullptr && *static_cast<const char *>(cursor) != '\0') {
        const char *phonemes = espeak_TextToPhonemes(&cursor, espeakCHARS_AUTO, espeakPHONEMES_IPA);
        if (phonemes != nullptr && phonemes[0] != '\0') {
            count = velto::append_clause_phonemes(phonemes, out, count, max);
        }
    }
    return count;
}

void compare_calls(int rounds) {
    const std::vector<sentence> sentences = ordinary_sentences();
    static int32_t a[MAX_SYNTH_SYMBOLS];
    static int32_t b[MAX_SYNTH_SYMBOLS];
    std::vector<double> ratios;
    std::vector<double> overheads;
    double helper_total = 0;
    double local_total = 0;
    double helper_cpu = 0;
    double local_cpu = 0;
    int mismatches = 0;
    // The helper's CPU is counted over the timed rounds as a whole: its spin
    // after a reply, while this process works on its own, is the helper's
    // cost too.
    pid_t helper_pid = 0;
    int64_t helper_process_cpu = 0;
    for (int round = 0; round < rounds; ++round) {
        if (round == 1) {
            helper_pid = velto::phonemizer_client::helper_pid();
            helper_process_cpu = process_cpu_ns(helper_pid);
        }
        for (size_t i = 0; i < sentences.size(); ++i) {
            const sentence &s = sentences[i];
            double helper = 0;
            double local = 0;
            double helper_cpu_call = 0;
            double local_cpu_call = 0;
            int n_helper = 0;
            int n_local = 0;
            for (int half = 0; half < 2; ++half) {
                const bool helper_first = (i + static_cast<size_t>(round)) % 2 == 0;
                if ((half == 0) == helper_first) {
                    const int64_t cpu_before = thread_cpu_ns();
                    const auto start = clock_type::now();
                    n_helper = phonemize_text(s.voice, s.text.c_str(), a, MAX_SYNTH_SYMBOLS);
                    helper = seconds_since(start);
                    helper_cpu_call = 1e-9 * static_cast<double>(thread_cpu_ns() - cpu_before);
                } else {
                    const int64_t cpu_before = thread_cpu_ns();
                    const auto start = clock_type::now();
                    n_local = phonemize_in_process(s.voice, s.text.c_str(), b, MAX_SYNTH_SYMBOLS);
                    local = seconds_since(start);
                    local_cpu_call = 1e-9 * static_cast<double>(thread_cpu_ns() - cpu_before);
                }
            }
            if (n_helper != n_local || std::memcmp(a, b, sizeof(int32_t) * static_cast<size_t>(n_local)) != 0) {
                ++mismatches;
            }
            if (round > 0) {  // the first round warms both up
                ratios.push_back(helper / local);
                overheads.push_back(helper - local);
                helper_total += helper;
                local_total += local;
                helper_cpu += helper_cpu_call;
                local_cpu += local_cpu_call;
            }
        }
    }
    if (velto::phonemizer_client::helper_pid() == helper_pid) {
        helper_cpu += 1e-9 * static_cast<double>(process_cpu_ns(helper_pid) - helper_process_cpu);
    }
    std::printf("phonemize_text through the helper / in-process espeak-ng, %zu sentences x %d rounds:\n",
                sentences.size(), rounds - 1);
    std::printf("  median per-call ratio %.3f, ratio of totals %.3f (%.1f us vs %.1f us per call)\n", median(ratios),
                helper_total / local_total, 1e6 * helper_total / static_cast<double>(ratios.size()),
                1e6 * local_total / static_cast<double>(ratios.size()));
    std::printf("  per-call ratio p10 %.3f, p90 %.3f, p99 %.3f; helper minus in-process per call: median %.1f us\n",
                percentile(ratios, 0.1), percentile(ratios, 0.9), percentile(ratios, 0.99), 1e6 * median(overheads));
    std::printf("  CPU, this thread and the helper / in-process: %.3f (%.1f us vs %.1f us)\n", helper_cpu / local_cpu,
                1e6 * helper_cpu / static_cast<double>(ratios.size()),
                1e6 * local_cpu / static_cast<double>(ratios.size()));
    std::printf("  results differing: %d\n", mismatches);
}

void compare_startup(int starts) {
    std::vector<double> helper;
    std::vector<double> helper_first_text;
    for (int i = 0; i < starts; ++i) {
        phonemize_terminate();
        auto start = clock_type::now();
        phonemize_init(nullptr);
        helper.push_back(seconds_since(start));
        int32_t out[64];
        phonemize_text("en-us", "Hello.", out, 64);
        helper_first_text.push_back(seconds_since(start));
    }
    // espeak_Initialize may run only once per process (a second one makes
    // espeak_Terminate hang), so each runs in a child of its own.
    std::vector<double> bare;
    std::vector<double> bare_first_text;
    for (int i = 0; i < starts; ++i) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) {
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            double times[2];
            const auto start = clock_type::now();
            espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
            times[0] = seconds_since(start);
            espeak_SetVoiceByName("en-us");
            const void *cursor = "Hello.";
            espeak_TextToPhonemes(&cursor, espeakCHARS_AUTO, espeakPHONEMES_IPA);
            times[1] = seconds_since(start);
            (void)!write(pipe_fds[1], times, sizeof times);
            _exit(0);
        }
        close(pipe_fds[1]);
        double times[2] = {0, 0};
        (void)!read(pipe_fds[0], times, sizeof times);
        close(pipe_fds[0]);
        waitpid(child, nullptr, 0);
        bare.push_back(times[0]);
        bare_first_text.push_back(times[1]);
    }
    std::printf("start-up, median of %d:\n", starts);
    std::printf(
        "  helper start (spawn, sandbox, espeak_Initialize, handshake) %.2f ms; espeak_Initialize alone "
        "%.2f ms; ratio %.2f\n",
        1e3 * median(helper), 1e3 * median(bare), median(helper) / median(bare));
    std::printf("  to the first phonemes of \"Hello.\": %.2f ms vs %.2f ms; ratio %.2f\n",
                1e3 * median(helper_first_text), 1e3 * median(bare_first_text),
                median(helper_first_text) / median(bare_first_text));
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 5;
    const bool over = argc > 2 && std::strcmp(argv[2], "over") == 0;
    const int burners =
        over ? 2 * static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) : (argc > 2 ? std::atoi(argv[2]) : 0);
    if (phonemize_init(nullptr) != 0) {
        return 1;
    }
    const std::vector<pid_t> burning = start_burners(burners);
    if (burners > 0) {
        std::printf("with %d busy processes beside it\n", burners);
    }
    compare_startup(30);
    if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0) < 0) {
        stop_burners(burning);
        return 1;
    }
    compare_calls(rounds);
    stop_burners(burning);
    phonemize_terminate();
    return 0;
}
