// What sending a stream's pieces to the phonemizer ahead, in batches, saves:
// velto_speak_text of bench/inputs/voice_sentences.txt with batches and with
// one round trip per piece (as before batches), with the bundled voice (a
// small model, where the phonemizer's share is largest) and the benchmark
// voice (costed like a medium voice). Round trips per text, the wall time,
// this process's CPU time and the helper's CPU time, and the time to the
// first audio of a stream over the same text; timed in pairs, one
// right after the other (which goes first alternates), the figure being the
// median of the pairs' ratios.
//
// Both voices run on 4 threads, as the command's do.
//
//     bench_ahead [pairs] [model_pairs]
//         pairs with the bundled voice (default 11) and with the benchmark
//         voice (default 3: each text takes it seconds)

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "bench_timing.h"
#include "phonemizer/client_test_hooks.h"
#include "velto.h"

namespace {

namespace client = velto::phonemizer_client;
using velto_bench::clock_type;
using velto_bench::median;
using velto_bench::seconds_since;

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The time the helper has run, from the scheduler's own count (nanoseconds).
double helper_cpu_seconds() {
    std::ifstream in("/proc/" + std::to_string(client::helper_pid()) + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns / 1e9;
}

struct run {
    double wall = 0;
    double cpu = 0;
    double helper_cpu = 0;
    uint64_t round_trips = 0;
};

run speak(int voice, const std::string &text, bool batches) {
    client::set_batches(batches);
    const uint64_t trips = client::round_trips();
    const double cpu = process_cpu_seconds();
    const double helper = helper_cpu_seconds();
    const clock_type::time_point start = clock_type::now();
    int16_t *samples = nullptr;
    size_t count = 0;
    if (velto_speak_text(voice, text.c_str(), &samples, &count) != 0) {
        velto_bench::fail("bench_ahead", "velto_speak_text");
    }
    run out{seconds_since(start), process_cpu_seconds() - cpu, helper_cpu_seconds() - helper,
            client::round_trips() - trips};
    velto_free_audio(samples);
    client::set_batches(true);
    return out;
}

// velto_stream_open and the first velto_stream_next.
double first_audio(int voice, const std::string &text, bool batches) {
    client::set_batches(batches);
    const clock_type::time_point start = clock_type::now();
    velto_stream *stream = velto_stream_open(voice, text.c_str());
    const int16_t *samples = nullptr;
    size_t count = 0;
    size_t done = 0;
    if (stream == nullptr || velto_stream_next(stream, &samples, &count, &done) != 1) {
        velto_bench::fail("bench_ahead", "velto_stream_next");
    }
    const double seconds = seconds_since(start);
    velto_stream_close(stream);
    client::set_batches(true);
    return seconds;
}

void compare(const char *name, int voice, const std::string &text, int pairs) {
    speak(voice, text, true);  // the helper started and the voice selected
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> helper;
    std::vector<double> wall_alone;
    std::vector<double> first;
    run ahead;
    run alone;
    for (int i = 0; i < pairs; ++i) {
        if (i % 2 == 0) {
            ahead = speak(voice, text, true);
            alone = speak(voice, text, false);
        } else {
            alone = speak(voice, text, false);
            ahead = speak(voice, text, true);
        }
        const bool ahead_first = i % 2 == 0;
        const double first_a = first_audio(voice, text, ahead_first);
        const double first_b = first_audio(voice, text, !ahead_first);
        first.push_back(ahead_first ? first_a / first_b : first_b / first_a);
        wall.push_back(ahead.wall / alone.wall);
        cpu.push_back(ahead.cpu / alone.cpu);
        helper.push_back(alone.helper_cpu > 0 ? ahead.helper_cpu / alone.helper_cpu : 0);
        wall_alone.push_back(alone.wall);
    }
    std::printf("| %s | %llu / %llu | %.3f s | %.3f | %.3f | %.3f | %.3f |\n", name,
                static_cast<unsigned long long>(ahead.round_trips), static_cast<unsigned long long>(alone.round_trips),
                median(wall_alone), median(wall), median(cpu), median(helper), median(first));
}

}  // namespace

int main(int argc, char **argv) {
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 11;
    const int model_pairs = argc > 2 ? std::atoi(argv[2]) : 3;
    velto_set_log_level(VELTO_LOG_ERRORS);
    velto_set_num_threads(4);
    if (velto_init(nullptr) != 0) {
        velto_bench::fail("bench_ahead", "velto_init");
    }
    std::ifstream in(std::string(VELTO_SOURCE_DIR) + "/bench/inputs/voice_sentences.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("velto_speak_text of voice_sentences.txt (%zu bytes); batches / one round trip per piece\n\n",
                text.size());
    std::printf("| Voice | Round trips | Wall, one per piece | Wall | CPU, process | CPU, helper | First audio |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    compare("bundled",
            velto_bench::load_voice("bench_ahead", std::string(VELTO_BINARY_DIR) + "/voices/velto-en-us.onnx"), text,
            pairs);
    compare("benchmark voice",
            velto_bench::load_voice("bench_ahead", std::string(VELTO_BENCH_MODELS_DIR) + "/bench_voice.onnx"), text,
            model_pairs);
    velto_shutdown();
    return 0;
}
