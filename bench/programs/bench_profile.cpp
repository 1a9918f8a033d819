// The session profiles on the benchmark voice with 4 threads: the fast
// profile against the exact one and against a bare ONNX Runtime program with
// its default options (4 intra-op threads, nothing else set) on the same ids.
//
// Times: one 5-sentence velto_speak_to_buffer call per profile and one bare
// run, interleaved in rounds (the order turns each round), and
// velto_speak_text of bench/inputs/voice_sentences.txt (clause pieces) per
// profile; each figure is the median of the per-round ratios. Memory: each
// profile in a fresh process of this program, its peak resident memory and
// what is resident after the call: the 5-sentence call, velto_speak_text of
// the sentences, and the sentences one velto_speak_text call each (a host's
// short messages).
//
//     bench_profile [rounds]             default 7
//     bench_profile --memory exact|fast piece|stream|messages   one run, for the above

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bare_voice.h"
#include "bench_timing.h"
#include "velto.h"

namespace {

using velto_bench::BareVoice;
using velto_bench::clock_type;
using velto_bench::median;
using velto_bench::seconds_since;

constexpr int THREADS = 4;
const std::string MODEL = std::string(VELTO_BENCH_MODELS_DIR) + "/bench_voice.onnx";

const char *const FIVE_SENTENCES =
    "The quick brown fox jumps over the lazy dog. A small library speaks text with neural voices on the machine "
    "it runs on. Every call does its work before it returns. She sells sea shells by the sea shore on sunny "
    "afternoons. Reading aloud is the oldest way to share a story.";

// The benchmarks' sentences as one text, without comments and section names.
std::string sentences_text() {
    std::ifstream in(std::string(VELTO_SOURCE_DIR) + "/bench/inputs/voice_sentences.txt");
    std::string text;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#' && line[0] != '[') {
            text += line + "\n";
        }
    }
    return text;
}

// The same sentences one by one, as a host speaking short messages has them.
std::vector<std::string> sentence_lines() {
    std::vector<std::string> lines;
    const std::string text = sentences_text();
    for (size_t start = 0, end = 0; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// The ids velto sends for text, as --phonemes shows them (through the
// library's own building blocks).
std::vector<int64_t> ids_of(const std::string &text) {
    model_config config;
    if (parse_model_config((MODEL + ".json").c_str(), &config) != 0) {
        std::exit(1);
    }
    std::vector<int32_t> codepoints(MAX_SYNTH_SYMBOLS);
    const int n = phonemize_text(config.espeak_voice, text.c_str(), codepoints.data(), MAX_SYNTH_SYMBOLS);
    std::vector<int64_t> ids(MAX_SYNTH_SYMBOLS);
    ids.resize(static_cast<size_t>(phonemes_to_ids(codepoints.data(), n, &config, ids.data(), MAX_SYNTH_SYMBOLS)));
    return ids;
}

int load(int profile) {
    velto_set_num_threads(THREADS);
    velto_set_session_profile(profile);
    const int voice = velto_load_voice(MODEL.c_str(), nullptr);
    if (voice < 0) {
        std::exit(1);
    }
    return voice;
}

void speak_piece(int voice) {
    int16_t *samples = nullptr;
    int count = 0;
    if (velto_speak_to_buffer(voice, FIVE_SENTENCES, &samples, &count) != 0) {
        std::exit(1);
    }
    velto_free_audio(samples);
}

void speak_stream(int voice, const std::string &text) {
    int16_t *samples = nullptr;
    size_t count = 0;
    if (velto_speak_text(voice, text.c_str(), &samples, &count) != 0) {
        std::exit(1);
    }
    velto_free_audio(samples);
}

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

// One profile, one call, in this fresh process: "peak_kib after_kib".
int measure_memory(const char *profile, const char *path) {
    velto_set_log_level(VELTO_LOG_ERRORS);
    if (velto_init(nullptr) != 0) {
        return 1;
    }
    const int voice = load(std::strcmp(profile, "fast") == 0 ? VELTO_PROFILE_FAST : VELTO_PROFILE_EXACT);
    if (std::strcmp(path, "piece") == 0) {
        speak_piece(voice);
    } else if (std::strcmp(path, "stream") == 0) {
        speak_stream(voice, sentences_text());
    } else {
        for (const std::string &sentence : sentence_lines()) {
            speak_stream(voice, sentence);
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld %ld\n", usage.ru_maxrss, resident_kib());
    return 0;
}

// "median [lowest-highest]" of the rounds' ratios.
std::string spread(const std::vector<double> &ratios) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f [%.3f-%.3f]", median(ratios),
                  *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    return text;
}

struct memory_figures {
    double peak_mib = 0;
    double after_mib = 0;
};

memory_figures memory_of(const char *self, const char *profile, const char *path, int rounds) {
    std::vector<double> peaks;
    std::vector<double> afters;
    for (int i = 0; i < rounds; ++i) {
        const std::string command = std::string(self) + " --memory " + profile + " " + path;
        FILE *child = popen(command.c_str(), "r");
        long peak = 0;
        long after = 0;
        if (child == nullptr || std::fscanf(child, "%ld %ld", &peak, &after) != 2) {
            std::exit(1);
        }
        pclose(child);
        peaks.push_back(peak / 1024.0);
        afters.push_back(after / 1024.0);
    }
    return {median(peaks), median(afters)};
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--memory") == 0) {
        return measure_memory(argv[2], argv[3]);
    }
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {  // options of the bench runner are not ours
            rounds = std::max(3, std::atoi(argv[i]));
        }
    }
    velto_set_log_level(VELTO_LOG_ERRORS);
    if (velto_init(nullptr) != 0) {
        return 1;
    }
    const int exact = load(VELTO_PROFILE_EXACT);
    const int fast = load(VELTO_PROFILE_FAST);
    BareVoice bare(MODEL.c_str(), velto_bench::bare_options::runtime_defaults, THREADS);
    model_config config;
    if (parse_model_config((MODEL + ".json").c_str(), &config) != 0) {
        return 1;
    }
    float scales[3] = {config.noise_scale, config.length_scale, config.noise_w};
    std::vector<int64_t> ids = ids_of(FIVE_SENTENCES);
    const std::string text = sentences_text();
    speak_piece(fast);  // each side once, outside the figures
    speak_piece(exact);
    bare.run(ids, scales);

    std::vector<double> fast_exact;
    std::vector<double> fast_bare;
    std::vector<double> stream_fast_exact;
    for (int round = 0; round < rounds; ++round) {
        double piece[3] = {};
        for (int turn = 0; turn < 3; ++turn) {
            const int which = (turn + round) % 3;
            const auto start = clock_type::now();
            if (which == 0) {
                speak_piece(exact);
            } else if (which == 1) {
                speak_piece(fast);
            } else {
                bare.run(ids, scales);
            }
            piece[which] = seconds_since(start);
        }
        fast_exact.push_back(piece[1] / piece[0]);
        fast_bare.push_back(piece[1] / piece[2]);
        double stream[2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const int which = (turn + round) % 2;
            const auto start = clock_type::now();
            speak_stream(which == 0 ? exact : fast, text);
            stream[which] = seconds_since(start);
        }
        stream_fast_exact.push_back(stream[1] / stream[0]);
        std::printf("round %d: piece exact %.2f s, fast %.2f s, bare %.2f s; stream exact %.2f s, fast %.2f s\n",
                    round + 1, piece[0], piece[1], piece[2], stream[0], stream[1]);
        std::fflush(stdout);
    }
    velto_shutdown();
    std::printf("\nmedians of %d rounds, the rounds' range in brackets\n", rounds);
    std::printf("5-sentence call (%zu ids), fast / exact: %s\n", ids.size(), spread(fast_exact).c_str());
    std::printf("5-sentence call, fast / bare ONNX Runtime defaults: %s\n", spread(fast_bare).c_str());
    std::printf("velto_speak_text of voice_sentences.txt, fast / exact: %s\n", spread(stream_fast_exact).c_str());

    const int memory_rounds = 3;
    std::printf("\nmemory (MiB, median of %d fresh processes): peak, resident after the call\n", memory_rounds);
    for (const char *path : {"piece", "stream", "messages"}) {
        const memory_figures e = memory_of(argv[0], "exact", path, memory_rounds);
        const memory_figures f = memory_of(argv[0], "fast", path, memory_rounds);
        std::printf("%-6s exact %.0f / %.0f, fast %.0f / %.0f: peak fast / exact %.2f, after %.2f\n", path, e.peak_mib,
                    e.after_mib, f.peak_mib, f.after_mib, f.peak_mib / e.peak_mib, f.after_mib / e.after_mib);
    }
    return 0;
}
