// Many callers, a stop, and where the words are. Prints three sets of
// figures, side by side in one run:
//   - throughput: 1, 2, 4 and 8 threads speaking recognizer_sentences.txt
//     (100 sentences, twice) with one bundled voice of one intra-op thread,
//     and the first of them (twice) with the VITS-sized voice: sentences per
//     second, and whether every output is byte for byte what one thread
//     gives; and 8 threads each with a session of its own (the voice loaded
//     8 times) against 8 sharing one;
//   - cancel: velto_stream_cancel from another thread at a random moment of
//     a running velto_stream_next on the benchmark's VITS-sized voice
//     (sentence-length pieces), until that call returns: median, 99th
//     percentile, most;
//   - word starts: the bundled voice's exact word timings against the
//     estimate (the same pieces, their audio spread over their ids) on
//     voice_sentences.txt: median and 90th percentile of the difference.
//
//     bench_concurrency [cancel trials] [VITS sentences]   (default 200, 20)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "speech_stream.h"
#include "velto.h"
#include "voice_table.h"
#include "word_timings.h"

namespace {

using clock_type = std::chrono::steady_clock;

const std::string BUNDLED = std::string(VELTO_BINARY_DIR) + "/voices/velto-en-us.onnx";
const std::string VITS = std::string(VELTO_BENCH_MODELS_DIR) + "/bench_voice.onnx";

std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#' && line[0] != '[') {
            lines.push_back(line);
        }
    }
    return lines;
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::vector<int16_t> speak(int voice, const std::string &text) {
    int16_t *samples = nullptr;
    size_t count = 0;
    std::vector<int16_t> out;
    if (velto_speak_text(voice, text.c_str(), &samples, &count) == 0) {
        out.assign(samples, samples + count);
    }
    velto_free_audio(samples);
    return out;
}

void throughput(const std::string &model, const char *name, size_t sentences) {
    velto_set_num_threads(1);
    const int voice = velto_load_voice(model.c_str(), nullptr);
    std::vector<std::string> texts =
        read_lines(std::string(VELTO_SOURCE_DIR) + "/bench/inputs/recognizer_sentences.txt");
    texts.resize(std::min(texts.size(), sentences));
    const size_t once = texts.size();
    const std::vector<std::string> again = texts;
    texts.insert(texts.end(), again.begin(), again.end());
    std::vector<std::vector<int16_t>> alone(once);
    for (size_t i = 0; i < once; ++i) {
        alone[i] = speak(voice, texts[i]);
    }
    std::printf("throughput, %s, %zu sentences, one intra-op thread per call\n", name, texts.size());
    // The same model loaded once more for each of 7 more threads: sessions of
    // their own, against one shared session.
    std::vector<int> own_voices{voice};
    for (int t = 1; t < 8; ++t) {
        own_voices.push_back(velto_load_voice(model.c_str(), nullptr));
    }
    double one_thread = 0.0;
    for (int run = 0; run < 5; ++run) {
        const int threads = run < 4 ? 1 << run : 8;
        const bool own_sessions = run == 4;
        std::atomic<size_t> next{0};
        std::atomic<size_t> differ{0};
        const auto start = clock_type::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            const int used = own_sessions ? own_voices[static_cast<size_t>(t)] : voice;
            workers.emplace_back([&, used] {
                for (size_t i; (i = next++) < texts.size();) {
                    if (speak(used, texts[i]) != alone[i % once]) {
                        ++differ;
                    }
                }
            });
        }
        for (std::thread &w : workers) {
            w.join();
        }
        const double rate = static_cast<double>(texts.size()) / seconds_since(start);
        one_thread = threads == 1 ? rate : one_thread;
        std::printf("  %d thread%s%s: %7.1f sentences/s  %.2fx  outputs differing from one thread's: %zu\n", threads,
                    threads == 1 ? " " : "s", own_sessions ? ", a session each" : "", rate, rate / one_thread,
                    differ.load());
    }
    for (int v : own_voices) {
        velto_unload_voice(v);
    }
    velto_set_num_threads(0);
}

void cancel_latency(int trials) {
    velto_set_num_threads(4);
    const int voice = velto_load_voice(VITS.c_str(), nullptr);
    velto_set_num_threads(0);
    const std::string sentence =
        "The birch canoe slid on the smooth planks, and glue the sheet to the dark blue "
        "background. ";
    std::string text;
    for (int i = 0; i < 8; ++i) {
        text += sentence;
    }
    // How long one piece takes, to cancel at a random moment inside one.
    velto_stream *probe = velto_stream_open(voice, text.c_str());
    const int16_t *samples = nullptr;
    size_t count = 0;
    const auto probe_start = clock_type::now();
    velto_stream_next(probe, &samples, &count, nullptr);
    const double piece_seconds = seconds_since(probe_start);
    velto_stream_close(probe);

    std::mt19937 random(20270101);
    std::uniform_real_distribution<double> moment(0.05, 0.95);
    std::vector<double> latencies;
    for (int t = 0; t < trials; ++t) {
        velto_stream *stream = velto_stream_open(voice, text.c_str());
        std::atomic<bool> started{false};
        std::atomic<int64_t> returned_ns{0};
        std::thread speaker([&] {
            const int16_t *s = nullptr;
            size_t n = 0;
            started = true;
            velto_stream_next(stream, &s, &n, nullptr);
            returned_ns = clock_type::now().time_since_epoch().count();
        });
        while (!started) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(moment(random) * piece_seconds));
        const int64_t cancelled_ns = clock_type::now().time_since_epoch().count();
        velto_stream_cancel(stream);
        speaker.join();
        if (returned_ns > cancelled_ns) {  // a call that ended before the cancel says nothing
            latencies.push_back(static_cast<double>(returned_ns - cancelled_ns) / 1e6);
        }
        velto_stream_close(stream);
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))];
    };
    std::printf("cancel, VITS-sized voice (4 threads), pieces of %.0f ms, %zu cancels inside a call\n",
                piece_seconds * 1000, latencies.size());
    if (!latencies.empty()) {
        std::printf("  cancel to return: median %.2f ms, p99 %.2f ms, most %.2f ms\n", at(0.5), at(0.99),
                    latencies.back());
    }
    velto_unload_voice(voice);
}

// Word starts of one piece, in seconds, from the given id times.
std::vector<double> word_starts(const velto::spoken_piece &piece, const std::vector<uint64_t> &times, bool exact) {
    const std::vector<velto::byte_span> words = velto::find_text_words(piece.text);
    velto::piece_events events;
    events.build({piece.text, words, words, piece.codepoints, piece.timing.id_starts, times, 0, exact});
    std::vector<double> starts;
    for (const velto_event &e : events.events()) {
        if (e.kind == VELTO_EVENT_WORD) {
            starts.push_back(static_cast<double>(e.first_sample) / 22050.0);
        }
    }
    return starts;
}

void word_accuracy() {
    const int voice = velto_load_voice(BUNDLED.c_str(), nullptr);
    std::vector<double> errors;
    size_t pieces = 0;
    for (const std::string &line : read_lines(std::string(VELTO_SOURCE_DIR) + "/bench/inputs/voice_sentences.txt")) {
        velto::piece_speaker speaker(voice, *velto::loaded_voice(voice), line.c_str());
        velto::spoken_piece piece;
        while (speaker.next(piece) == 1) {
            const auto &t = piece.timing;
            const std::vector<uint64_t> exact = velto::exact_id_times(t.durations, t.num_ids, piece.audio.size());
            if (exact.empty()) {
                std::printf("word starts: the bundled voice gave no durations\n");
                return;
            }
            const std::vector<double> a = word_starts(piece, exact, true);
            const std::vector<double> b =
                word_starts(piece, velto::estimated_id_times(t.num_ids, piece.audio.size()), false);
            for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
                errors.push_back(std::abs(a[i] - b[i]) * 1000.0);
            }
            ++pieces;
        }
    }
    std::sort(errors.begin(), errors.end());
    const auto at = [&](double q) { return errors[static_cast<size_t>(q * static_cast<double>(errors.size() - 1))]; };
    std::printf("word starts, bundled voice, voice_sentences.txt: %zu words in %zu pieces\n", errors.size(), pieces);
    std::printf("  estimate against exact: median %.1f ms, p90 %.1f ms, most %.1f ms\n", at(0.5), at(0.9),
                errors.back());
    velto_unload_voice(voice);
}

}  // namespace

int main(int argc, char **argv) {
    const int trials = argc > 1 ? std::atoi(argv[1]) : 200;
    const int vits_sentences = argc > 2 ? std::atoi(argv[2]) : 20;
    velto_set_log_level(VELTO_LOG_ERRORS);
    if (velto_init(nullptr) != 0) {
        std::fprintf(stderr, "velto_init: %s\n", velto_get_error());
        return 1;
    }
    throughput(BUNDLED, "bundled voice", 100);
    throughput(VITS, "VITS-sized voice", static_cast<size_t>(std::max(vits_sentences, 1)));
    cancel_latency(trials);
    word_accuracy();
    velto_shutdown();
    return 0;
}
