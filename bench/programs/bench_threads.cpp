// One call's time and the CPU that idle threads burn after it, for sessions
// at ONNX Runtime's own thread choice against 1, 2, 4 and 8 threads.
//
// One voice is loaded per thread count, all in one process. Rounds go over
// every voice in turn (the order rotates each round), so that each ratio
// compares calls made under about the same load on a shared machine; the
// figure is the median of the per-round ratios to the default voice. After
// each call the process sleeps for a while, and the CPU time it spends
// meanwhile (getrusage: every thread of the process) is what its pool's idle
// workers burned spinning.
//
//     bench_threads [rounds] [model]   rounds default 9; model default the
//                                      benchmark voice

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "velto.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr const char *TEXT = "The quick brown fox jumps over the lazy dog. Every call does its work before it returns.";
constexpr double IDLE_SECONDS = 0.5;

struct Setting {
    Setting(const char *setting_name, int num_threads) : name(setting_name), threads(num_threads) {}
    const char *name;
    int threads;
    int voice = -1;
    std::vector<double> seconds;
    std::vector<double> ratios;    // to the default voice in the same round
    std::vector<double> idle_cpu;  // CPU seconds burned while the process slept
};

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void sleep_seconds(double seconds) {
    timespec wait{static_cast<time_t>(seconds),
                  static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    while (nanosleep(&wait, &wait) != 0) {
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Seconds of one call, or a negative number when it failed.
double timed_call(int voice) {
    int16_t *samples = nullptr;
    int count = 0;
    const auto start = clock_type::now();
    const int result = velto_speak_to_buffer(voice, TEXT, &samples, &count);
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    velto_free_audio(samples);
    return result == 0 ? seconds : -1.0;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 9;
    std::string model = std::string(VELTO_BENCH_MODELS_DIR) + "/bench_voice.onnx";
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            continue;  // options of the bench runner are not ours
        }
        if (positional++ == 0) {
            rounds = std::max(3, std::atoi(argv[i]));
        } else {
            model = argv[i];
        }
    }
    velto_set_log_level(VELTO_LOG_ERRORS);
    if (velto_init(nullptr) != 0) {
        return 1;
    }
    std::vector<Setting> settings = {{"default", 0}, {"1", 1}, {"2", 2}, {"4", 4}, {"8", 8}};
    for (Setting &setting : settings) {
        velto_set_num_threads(setting.threads);
        setting.voice = velto_load_voice(model.c_str(), nullptr);
        if (setting.voice < 0 || timed_call(setting.voice) < 0) {  // the first run warms the session
            return 1;
        }
    }
    sleep_seconds(IDLE_SECONDS);
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> this_round(settings.size());
        for (size_t k = 0; k < settings.size(); ++k) {
            const size_t i = (k + static_cast<size_t>(round)) % settings.size();
            Setting &setting = settings[i];
            this_round[i] = timed_call(setting.voice);
            if (this_round[i] < 0) {
                return 1;
            }
            const double cpu_before = cpu_seconds();
            sleep_seconds(IDLE_SECONDS);
            setting.idle_cpu.push_back(cpu_seconds() - cpu_before);
        }
        for (size_t i = 0; i < settings.size(); ++i) {
            settings[i].seconds.push_back(this_round[i]);
            settings[i].ratios.push_back(this_round[i] / this_round[0]);
        }
    }
    std::printf("%d rounds, %s\n\n", rounds, model.c_str());
    std::printf("| threads | median call (ms) | time vs default (median of rounds) | idle CPU after a call (ms) |\n");
    std::printf("|---|---|---|---|\n");
    for (const Setting &setting : settings) {
        std::printf("| %s | %.1f | %.2fx | %.0f |\n", setting.name, median(setting.seconds) * 1e3,
                    median(setting.ratios), median(setting.idle_cpu) * 1e3);
    }
    velto_shutdown();
    return 0;
}
