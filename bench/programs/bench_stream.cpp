// Speaking long text through the stream, with the benchmark voice (costed
// like a medium voice) and the bundled voice:
//
// - time to first audio: velto_stream_open plus the first velto_stream_next
//   on a text of ten pages, against speaking its first sentence alone
//   (velto_speak_text, and velto_speak_to_buffer); goal at most 1.0;
// - total: velto_speak_text of the whole text against the sum of
//   velto_speak_to_buffer over its pieces, each spoken alone; goal at most
//   1.02;
// - with the bundled voice: the silence heard at each clause mark, the peak
//   of every piece and the spread of their loudness.
//
// Timings come in pairs, one right after the other (which goes first
// alternates); the median of the pairs' ratios is the figure, since both
// halves of a pair see about the same load on a shared machine.
//
//     bench_stream [pages] [total_pages] [rounds]
//         pages for the first audio (default 10); pages and pairs for the
//         total against its pieces (default 1 page, 3 pairs: the benchmark
//         voice takes about as long as the audio lasts)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "bench_timing.h"
#include "text_split.h"
#include "velto.h"

namespace {

using velto_bench::clock_type;
using velto_bench::median;
using velto_bench::seconds_since;

// A page of prose: about 330 words in 20 sentences of every kind, with the
// commas, semicolons, colons and dashes of ordinary writing.
const char *const PAGE =
    "The lighthouse keeper climbed the stairs at dusk, as he had done for thirty years. "
    "Below him the sea was calm; far out, a single ship moved slowly toward the harbour. "
    "He lit the lamp, wound the clockwork and wrote the time in his book: seven minutes past eight. "
    "Was there anything else to do before the night began? "
    "Not much, he thought, apart from the kettle and the radio. "
    "The radio spoke of storms in the north, of rain, wind and falling temperatures. "
    "He listened for a while, then turned it off and looked at the water again.\n\n"
    "His daughter had written from the city last week. "
    "She worked in a library there, among old maps, letters and photographs. "
    "In her letter she asked whether he would visit in the spring \u2014 the trains were faster now. "
    "He had not answered yet; he did not know what to say. "
    "The island was small, but it was his, and the light needed him. "
    "Still, he missed her more than he liked to admit.\n\n"
    "At midnight the wind rose, and the first drops of rain struck the glass. "
    "The beam swept across the waves, steady and bright, as it always had. "
    "Somewhere out there, a sailor would see it and know where the rocks were. "
    "That, the keeper decided, was reason enough to stay another year. "
    "He poured the tea, opened his book and began a letter of his own: "
    "Dear Anna, the spring is a long way off, but I will think about it. "
    "Then he stopped, smiled, and added one more line before the lamp needed him again.\n\n";

void fail(const char *what) { velto_bench::fail("bench_stream", what); }

int load(const std::string &model) { return velto_bench::load_voice("bench_stream", model); }

// The voice with a configuration whose map has no ids for , . ? ! ; :
int load_without_punctuation(const std::string &model) {
    std::ifstream in(model + ".json");
    const std::string config((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string plain = std::regex_replace(config, std::regex("\"[,.?!;:]\": \\[\\s*\\d+\\s*\\],"), "");
    const std::string path = std::string(VELTO_BINARY_DIR) + "/bench_stream_no_punctuation.json";
    std::ofstream(path) << plain;
    const int voice = velto_load_voice(model.c_str(), path.c_str());
    if (voice < 0) {
        fail(path.c_str());
    }
    return voice;
}

double time_first_audio(int voice, const std::string &text) {
    const auto start = clock_type::now();
    velto_stream *stream = velto_stream_open(voice, text.c_str());
    const int16_t *samples = nullptr;
    size_t count = 0;
    if (stream == nullptr || velto_stream_next(stream, &samples, &count, nullptr) != 1) {
        fail("first audio");
    }
    const double seconds = seconds_since(start);
    velto_stream_close(stream);
    return seconds;
}

double time_speak_text(int voice, const std::string &text) {
    const auto start = clock_type::now();
    int16_t *samples = nullptr;
    size_t count = 0;
    if (velto_speak_text(voice, text.c_str(), &samples, &count) != 0) {
        fail("velto_speak_text");
    }
    const double seconds = seconds_since(start);
    velto_free_audio(samples);
    return seconds;
}

double time_speak_to_buffer(int voice, const std::string &text) {
    const auto start = clock_type::now();
    int16_t *samples = nullptr;
    int count = 0;
    if (velto_speak_to_buffer(voice, text.c_str(), &samples, &count) != 0) {
        fail("velto_speak_to_buffer");
    }
    const double seconds = seconds_since(start);
    velto_free_audio(samples);
    return seconds;
}

// The median ratio a/b over pairs, alternating which goes first, and the
// median of each side.
struct Paired {
    double ratio, a, b;
};

Paired paired(int pairs, const std::function<double()> &a, const std::function<double()> &b) {
    std::vector<double> ratios, as, bs;
    for (int i = 0; i < pairs; ++i) {
        double ta = 0, tb = 0;
        if (i % 2 == 0) {
            ta = a();
            tb = b();
        } else {
            tb = b();
            ta = a();
        }
        ratios.push_back(ta / tb);
        as.push_back(ta);
        bs.push_back(tb);
    }
    return {median(ratios), median(as), median(bs)};
}

std::string pages_of_text(int pages) {
    std::string text;
    for (int i = 0; i < pages; ++i) {
        text += PAGE;
    }
    return text;
}

void first_audio(int voice, const std::string &text, const std::string &first_sentence, int pages) {
    Paired first = paired(
        15, [&] { return time_first_audio(voice, text); }, [&] { return time_speak_text(voice, first_sentence); });
    Paired first_buffer = paired(
        15, [&] { return time_first_audio(voice, text); }, [&] { return time_speak_to_buffer(voice, first_sentence); });
    std::printf("| time to first audio of %d pages | ms | against | ms | ratio (median of 15 pairs) |\n", pages);
    std::printf("|---|---|---|---|---|\n");
    std::printf("| velto_stream_open + first next | %.1f | velto_speak_text(first sentence) | %.1f | %.3f |\n",
                first.a * 1e3, first.b * 1e3, first.ratio);
    std::printf("| velto_stream_open + first next | %.1f | velto_speak_to_buffer(first sentence) | %.1f | %.3f |\n\n",
                first_buffer.a * 1e3, first_buffer.b * 1e3, first_buffer.ratio);
}

void timings(const std::string &model, int pages, int total_pages, int rounds) {
    const int voice = load(model);
    const std::string text = pages_of_text(std::max(pages, 1));
    const std::string first_sentence = text.substr(0, text.find(". ") + 1);
    std::printf("benchmark voice, %d pages: %zu bytes, %zu pieces; first sentence \"%s\"\n\n", pages, text.size(),
                velto::split_text(text).size(), first_sentence.c_str());
    std::fflush(stdout);
    time_first_audio(voice, text);  // warm-up
    if (pages > 0) {
        first_audio(voice, text, first_sentence, pages);
    }

    std::fflush(stdout);
    // The stream gives the model each piece's closing mark where the map has
    // one, and velto_speak_to_buffer never does: both sides speak the same
    // ids with a map that has none.
    velto_unload_voice(voice);
    const int plain_voice = load_without_punctuation(model);
    const std::string total_text = pages_of_text(total_pages);
    const std::vector<velto::text_piece> pieces = velto::split_text(total_text);
    auto sum_of_pieces = [&] {
        double sum = 0;
        for (const velto::text_piece &piece : pieces) {
            sum += time_speak_to_buffer(plain_voice, piece.text);
        }
        return sum;
    };
    Paired total = paired(
        rounds, [&] { return time_speak_text(plain_voice, total_text); }, sum_of_pieces);
    std::printf("| %d page(s), %zu pieces | s | sum of its pieces spoken alone | s | ratio (median of %d pairs) |\n",
                total_pages, pieces.size(), rounds);
    std::printf("|---|---|---|---|---|\n");
    std::printf("| velto_speak_text | %.2f | velto_speak_to_buffer per piece | %.2f | %.3f |\n\n", total.a, total.b,
                total.ratio);
    velto_unload_voice(plain_voice);
}

// Runs of near-silence (below -60 dBFS) of at least 20 ms between sounds.
std::vector<double> gaps_ms(const int16_t *samples, size_t count, int rate) {
    std::vector<double> gaps;
    const size_t min_run = static_cast<size_t>(rate) / 50;
    size_t run = 0;
    bool heard = false;
    for (size_t i = 0; i < count; ++i) {
        if (std::abs(samples[i]) < 33) {
            ++run;
            continue;
        }
        if (heard && run >= min_run) {
            gaps.push_back(1000.0 * static_cast<double>(run) / rate);
        }
        heard = true;
        run = 0;
    }
    return gaps;
}

void print_gaps(const char *what, const std::vector<double> &gaps) {
    std::printf("| %s | %zu |", what, gaps.size());
    for (double g : gaps) {
        std::printf(" %.0f", g);
    }
    std::printf(" |\n");
}

double db(double x) { return 20.0 * std::log10(std::max(x, 1e-9)); }

void bundled_voice(const std::string &model) {
    const int voice = load(model);
    const int rate = velto_get_voice_sample_rate(voice);
    const char *clauses = "Hello, world; this is a test: with commas, semicolons and colons \u2014 and a dash.";
    int16_t *samples = nullptr;
    size_t count = 0;
    if (velto_speak_text(voice, clauses, &samples, &count) != 0) {
        fail("velto_speak_text");
    }
    std::printf("bundled voice: \"%s\" (5 clause marks)\n\n", clauses);
    std::printf("| call | silences of 20 ms or more | their lengths, ms |\n|---|---|---|\n");
    print_gaps("velto_speak_text", gaps_ms(samples, count, rate));
    velto_free_audio(samples);
    int16_t *plain = nullptr;
    int plain_count = 0;
    if (velto_speak_to_buffer(voice, clauses, &plain, &plain_count) != 0) {
        fail("velto_speak_to_buffer");
    }
    print_gaps("velto_speak_to_buffer", gaps_ms(plain, static_cast<size_t>(plain_count), rate));
    velto_free_audio(plain);
    velto_set_speed(voice, 2.0f);
    if (velto_speak_text(voice, clauses, &samples, &count) != 0) {
        fail("velto_speak_text");
    }
    print_gaps("velto_speak_text, velto_set_speed 2.0", gaps_ms(samples, count, rate));
    velto_free_audio(samples);
    velto_set_speed(voice, 0.0f);

    // One page: the peak and loudness of every piece through one stream.
    velto_stream *stream = velto_stream_open(voice, PAGE);
    const int16_t *chunk = nullptr;
    size_t chunk_count = 0;
    std::vector<double> peaks, levels;
    while (stream != nullptr && velto_stream_next(stream, &chunk, &chunk_count, nullptr) == 1) {
        int peak = 0;
        double energy = 0;
        size_t voiced = 0;
        for (size_t i = 0; i < chunk_count; ++i) {
            peak = std::max(peak, std::abs(static_cast<int>(chunk[i])));
            if (std::abs(chunk[i]) >= 33) {
                energy += static_cast<double>(chunk[i]) * chunk[i];
                ++voiced;
            }
        }
        peaks.push_back(db(peak / 32768.0));
        levels.push_back(voiced > 0 ? db(std::sqrt(energy / static_cast<double>(voiced)) / 32768.0) : -200.0);
    }
    velto_stream_close(stream);
    const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
    std::printf(
        "\none page through one stream: %zu pieces; peaks %.1f to %.1f dBFS (first %.1f); "
        "RMS of the sounding samples %.1f to %.1f dBFS (spread %.1f dB, median %.1f)\n",
        peaks.size(), *std::min_element(peaks.begin(), peaks.end()), *std::max_element(peaks.begin(), peaks.end()),
        peaks.empty() ? 0.0 : peaks[0], *low, *high, *high - *low, median(levels));
    velto_unload_voice(voice);
}

}  // namespace

int main(int argc, char **argv) {
    int pages = 10;
    int total_pages = 1;
    int rounds = 3;
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {  // options of the bench runner are not ours
            numbers.push_back(std::atoi(argv[i]));
        }
    }
    if (!numbers.empty()) {
        pages = std::max(0, numbers[0]);  // 0: no first-audio figures
    }
    if (numbers.size() > 1) {
        total_pages = std::max(1, numbers[1]);
    }
    if (numbers.size() > 2) {
        rounds = std::max(1, numbers[2]);
    }
    velto_set_log_level(VELTO_LOG_ERRORS);
    if (velto_init(nullptr) != 0) {
        fail("velto_init");
    }
    timings(std::string(VELTO_BENCH_MODELS_DIR) + "/bench_voice.onnx", pages, total_pages, rounds);
    const std::string bundled = std::string(VELTO_BINARY_DIR) + "/voices/velto-en-us.onnx";
    if (FILE *f = std::fopen(bundled.c_str(), "rb")) {
        std::fclose(f);
        bundled_voice(bundled);
    } else {
        std::printf("(no bundled voice in this build: %s)\n", bundled.c_str());
    }
    velto_shutdown();
    return 0;
}
