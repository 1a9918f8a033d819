// What velto adds to the model's own cost: velto_speak_to_buffer against a
// bare ONNX Runtime Run of the same model on the same ids, with the same
// session options, for texts of 1, 5 and 20 sentences.
//
// The two are timed in pairs, one right after the other (which goes first
// alternates), within one run. Each pair gives a ratio; the median of those
// ratios is the figure, since both halves of a pair see about the same load
// on a shared, noisy machine. The ratio of the fastest runs is shown beside
// it. The
// phonemizer (with the id encoder) and the normaliser are timed on their own
// to show their share. Also reported: the time to load the voice, against
// creating the bare session, and the peak resident memory.
//
//     bench_synthesis [pairs]   pairs for 5 sentences (default 8); twice as
//                               many for 1 sentence, half as many for 20

#include <onnxruntime_c_api.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bare_voice.h"
#include "bench_timing.h"
#include "sample_gain.h"
#include "synthesis.h"
#include "velto.h"

namespace {

using velto_bench::BareVoice;
using velto_bench::clock_type;
using velto_bench::median;
using velto_bench::seconds_since;

const char *const SENTENCES[] = {
    "The quick brown fox jumps over the lazy dog.",
    "A small library speaks text with neural voices on the machine it runs on.",
    "Every call does its work before it returns.",
    "She sells sea shells by the sea shore on sunny afternoons.",
    "Reading aloud is the oldest way to share a story.",
    "The train to the city leaves at half past seven every morning.",
    "Please remember to water the plants while I am away.",
    "Nothing leaves the computer, and nothing is sent over the network.",
    "The weather tomorrow will be cloudy with a chance of light rain.",
    "He opened the window and listened to the birds in the garden.",
    "Numbers such as twenty one and three hundred are spelled out.",
    "Good software tells you clearly what went wrong.",
    "The museum closes early on public holidays.",
    "A cup of tea and a good book make a quiet evening.",
    "The children built a tall tower out of wooden blocks.",
    "Turn left at the next corner and walk two blocks north.",
    "The orchestra played the final movement with great energy.",
    "Fresh bread from the bakery smells wonderful in the morning.",
    "Our meeting has been moved to Thursday afternoon.",
    "At night the lighthouse sends its beam far across the water.",
};

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string text_of(int sentences) {
    std::string text;
    for (int i = 0; i < sentences; ++i) {
        text += SENTENCES[i % 20];
        text += ' ';
    }
    return text;
}

// The phonemizer and the id encoder, as velto calls them.
std::vector<int64_t> ids_of(const model_config &config, const std::string &text) {
    std::vector<int32_t> codepoints(MAX_SYNTH_SYMBOLS);
    const int n = phonemize_text(config.espeak_voice, text.c_str(), codepoints.data(), MAX_SYNTH_SYMBOLS);
    std::vector<int64_t> ids(MAX_SYNTH_SYMBOLS);
    ids.resize(static_cast<size_t>(phonemes_to_ids(codepoints.data(), n, &config, ids.data(), MAX_SYNTH_SYMBOLS)));
    return ids;
}

template <typename F>
double median_seconds(int repetitions, F &&work) {
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = clock_type::now();
        work();
        times.push_back(seconds_since(start));
    }
    return median(times);
}

}  // namespace

int main(int argc, char **argv) {
    int pairs = 8;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {  // options of the bench runner are not ours
            pairs = std::max(2, std::atoi(argv[i]));
        }
    }
    const std::string model = std::string(VELTO_BENCH_MODELS_DIR) + "/bench_voice.onnx";

    if (velto_init(nullptr) != 0) {
        return 1;
    }
    // Loading: velto (configuration and session) against the bare session, alternately.
    std::vector<double> velto_loads;
    std::vector<double> bare_loads;
    int voice = -1;
    long rss_after_load = 0;
    for (int i = 0; i < 3; ++i) {
        auto start = clock_type::now();
        voice = velto_load_voice(model.c_str(), nullptr);
        velto_loads.push_back(seconds_since(start));
        if (voice < 0) {
            return 1;
        }
        if (i == 0) {
            rss_after_load = peak_rss_kib();  // the voice alone, before any bare session
        }
        if (i < 2) {
            velto_unload_voice(voice);
        }
        start = clock_type::now();
        { BareVoice probe(model.c_str()); }
        bare_loads.push_back(seconds_since(start));
    }
    BareVoice bare(model.c_str());
    model_config config;
    if (parse_model_config((model + ".json").c_str(), &config) != 0) {
        return 1;
    }
    float scales[3] = {config.noise_scale, config.length_scale, config.noise_w};

    std::printf("\n%-10s %5s %8s %10s %10s %8s %10s %12s %12s\n", "sentences", "ids", "seconds", "velto ms", "bare ms",
                "ratio", "min ratio", "phonemize %", "normalise %");
    for (const int sentences : {1, 5, 20}) {
        const std::string text = text_of(sentences);
        std::vector<int64_t> ids = ids_of(config, text);
        const int reps = sentences == 1 ? 2 * pairs : sentences == 5 ? pairs : std::max(2, pairs / 2);

        std::vector<double> velto_times;
        std::vector<double> bare_times;
        std::vector<double> pair_ratios;
        int count = 0;
        for (int i = 0; i < reps; ++i) {
            // Alternate which goes first, so that neither always finds the caches warm.
            for (int turn = 0; turn < 2; ++turn) {
                const auto start = clock_type::now();
                if ((turn + i) % 2 == 0) {
                    int16_t *samples = nullptr;
                    if (velto_speak_to_buffer(voice, text.c_str(), &samples, &count) != 0) {
                        return 1;
                    }
                    velto_free_audio(samples);
                    velto_times.push_back(seconds_since(start));
                } else {
                    bare.run(ids, scales);
                    bare_times.push_back(seconds_since(start));
                }
            }
            pair_ratios.push_back(velto_times.back() / bare_times.back());
        }
        bare.keep_output(true);
        const std::vector<float> output = bare.run(ids, scales);
        bare.keep_output(false);
        std::vector<int16_t> pcm(output.size());
        const double phonemize_s = median_seconds(21, [&] { ids_of(config, text); });
        const double normalise_s =
            median_seconds(21, [&] { velto::normalise_samples(output.data(), output.size(), pcm.data()); });

        const double velto_s = median(velto_times);
        const double bare_s = median(bare_times);
        const double ratio = median(pair_ratios);
        const double min_ratio = *std::min_element(velto_times.begin(), velto_times.end()) /
                                 *std::min_element(bare_times.begin(), bare_times.end());
        std::printf("%-10d %5zu %8.2f %10.1f %10.1f %8.4f %10.4f %12.4f %12.4f\n", sentences, ids.size(),
                    static_cast<double>(count) / config.sample_rate, velto_s * 1e3, bare_s * 1e3, ratio, min_ratio,
                    100.0 * phonemize_s / velto_s, 100.0 * normalise_s / velto_s);
        std::fflush(stdout);
    }
    std::printf("\nvoice load: velto %.1f ms, bare session %.1f ms (ratio %.3f)\n", median(velto_loads) * 1e3,
                median(bare_loads) * 1e3, median(velto_loads) / median(bare_loads));
    std::printf("peak resident memory: %.1f MiB after loading the voice, %.1f MiB overall\n", rss_after_load / 1024.0,
                peak_rss_kib() / 1024.0);
    velto_shutdown();
    return 0;
}
