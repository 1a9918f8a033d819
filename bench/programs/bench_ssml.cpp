// SSML, the lexicon's neighbour, and the stream's endings, measured in the
// audio of the bundled voice and in what the echo voice was sent:
//
// - <break time>: the silence a break adds between two sentences, against
//   the same document with a break of 0 ms (the voice's own quiet edges
//   cancel out); goal 500 +/- 10 ms for time="500ms";
// - <prosody rate="50%">: how much longer each sentence of
//   inputs/voice_sentences.txt lasts, first to last audible sample; goal
//   2.00 +/- 0.06 times;
// - <phoneme alphabet="ipa">: for every sentence, espeak-ng's IPA of it
//   given as ph: the ids the model gets against the voice's map of that
//   IPA; goal all exact;
// - endings: with the trailing silence 0, the level of the last 10 ms of
//   every sentence spoken alone (RMS and peak, dBFS), with the bundled voice
//   and with the benchmark voice's noise; goal RMS below -40;
// - reading: read_ssml of a document of every sentence in <s> elements with
//   prosody and breaks, against speaking it (velto_speak_ssml), with the
//   bundled voice and the benchmark voice; goal at most 5 %.
//
//     bench_ssml [rounds]   (default 5)

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "audio_measures.h"
#include "bench_setup.h"
#include "bench_timing.h"
#include "ssml/ssml_reader.h"
#include "ssml_speaker.h"
#include "utf8.h"
#include "velto.h"
#include "voice_table.h"

namespace {

using velto_bench::clock_type;
using velto_bench::median;
using velto_bench::seconds_since;

using velto_test::audible_span;
using velto_test::inner_silence;

void fail(const char *what) { velto_bench::fail("bench_ssml", what); }

int load(const std::string &model) { return velto_bench::load_voice("bench_ssml", model); }

std::vector<std::string> sentences() {
    std::ifstream in(std::string(VELTO_SOURCE_DIR) + "/bench/inputs/voice_sentences.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#' && line[0] != '[') {
            out.push_back(line);
        }
    }
    return out;
}

std::vector<int16_t> speak_ssml(int voice, const std::string &document) {
    int16_t *samples = nullptr;
    size_t count = 0;
    if (velto_speak_ssml(voice, document.c_str(), &samples, &count) != 0) {
        fail("velto_speak_ssml");
    }
    std::vector<int16_t> out(samples, samples + count);
    velto_free_audio(samples);
    return out;
}

double dbfs(double level) { return 20.0 * std::log10(std::max(level, 1e-6) / 32768.0); }

void measure_breaks(int voice, int rate) {
    const std::vector<int16_t> none = speak_ssml(voice, "<speak>Hello there.<break time=\"0ms\"/>How are you?</speak>");
    for (int ms : {100, 500, 1000}) {
        const std::vector<int16_t> with =
            speak_ssml(voice, "<speak>Hello there.<break time=\"" + std::to_string(ms) + "ms\"/>How are you?</speak>");
        const double added =
            (static_cast<double>(inner_silence(with)) - static_cast<double>(inner_silence(none))) * 1000.0 / rate;
        std::printf("break time=\"%dms\": %.1f ms of silence added\n", ms, added);
    }
}

void measure_rate(int voice, const std::vector<std::string> &texts) {
    std::vector<double> ratios;
    for (const std::string &t : texts) {
        const size_t normal = audible_span(speak_ssml(voice, "<speak>" + t + "</speak>"));
        const size_t slow = audible_span(speak_ssml(voice, "<speak><prosody rate=\"50%\">" + t + "</prosody></speak>"));
        ratios.push_back(static_cast<double>(slow) / static_cast<double>(normal));
    }
    std::printf("prosody rate=\"50%%\": %zu sentences %.3f to %.3f times as long, median %.3f\n", ratios.size(),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                median(ratios));
}

// The echo voice returns its ids after a head of five values.
void measure_phonemes(int echo, const std::vector<std::string> &texts) {
    const velto::voice_slot &slot = *velto::loaded_voice(echo);
    size_t exact = 0;
    for (const std::string &t : texts) {
        std::vector<int32_t> cps(4096);
        const int n = phonemize_text("en-us", t.c_str(), cps.data(), 4096);
        std::string ipa;
        for (int i = 0; i < n; ++i) {
            velto::append_utf8(ipa, static_cast<uint32_t>(cps[static_cast<size_t>(i)]));
        }
        std::vector<int64_t> expected(4096);
        expected.resize(static_cast<size_t>(phonemes_to_ids(cps.data(), n, &slot.config, expected.data(), 4096)));
        const std::string document = "<speak><phoneme alphabet=\"ipa\" ph=\"" + ipa + "\">x</phoneme></speak>";
        velto::ssml_document doc;
        if (!velto::read_ssml(document, "en-us", doc).ok) {
            fail("read_ssml");
        }
        velto::ssml_speaker speaker(echo, doc, document.size());
        velto::spoken_piece piece;
        if (speaker.next(piece) != 1 || piece.audio.size() < 5) {
            fail("the echo voice");
        }
        const std::vector<int64_t> got(piece.audio.begin() + 5, piece.audio.end());
        exact += got == expected ? 1 : 0;
    }
    std::printf("phoneme alphabet=\"ipa\": %zu of %zu sentences' ids exact\n", exact, texts.size());
}

std::vector<int16_t> spoken_text(int voice, const std::string &text) {
    int16_t *samples = nullptr;
    size_t count = 0;
    if (velto_speak_text(voice, text.c_str(), &samples, &count) != 0) {
        fail("velto_speak_text");
    }
    std::vector<int16_t> out(samples, samples + count);
    velto_free_audio(samples);
    return out;
}

// As the model ends it: one synthesis, no fade.
std::vector<int16_t> spoken_alone(int voice, const std::string &text) {
    int16_t *samples = nullptr;
    int count = 0;
    if (velto_speak_to_buffer(voice, text.c_str(), &samples, &count) != 0) {
        fail("velto_speak_to_buffer");
    }
    std::vector<int16_t> out(samples, samples + count);
    velto_free_audio(samples);
    return out;
}

// The loudest last 10 ms (RMS and peak, dBFS) of the texts as speak says them.
template <class speak_fn>
void print_endings(const char *what, int rate, const std::vector<std::string> &texts, speak_fn speak) {
    double worst_rms = -1000.0;
    double worst_peak = -1000.0;
    for (const std::string &t : texts) {
        const std::vector<int16_t> samples = speak(t);
        const size_t tail = std::min(samples.size(), static_cast<size_t>(rate / 100));
        double sum = 0.0;
        double peak = 0.0;
        for (size_t i = samples.size() - tail; i < samples.size(); ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
            peak = std::max(peak, std::fabs(static_cast<double>(samples[i])));
        }
        worst_rms = std::max(worst_rms, dbfs(std::sqrt(sum / static_cast<double>(std::max<size_t>(tail, 1)))));
        worst_peak = std::max(worst_peak, dbfs(peak));
    }
    std::printf("endings, %s: the loudest last 10 ms of %zu sentences: RMS %.1f dBFS, peak %.1f dBFS\n", what,
                texts.size(), worst_rms, worst_peak);
}

void measure_endings(const char *name, int voice, int rate, const std::vector<std::string> &texts) {
    const std::string stream = std::string("the stream, trailing silence 0, ") + name;
    const std::string alone = std::string("velto_speak_to_buffer (no fade), ") + name;
    velto_set_trailing_silence(voice, 0);
    print_endings(stream.c_str(), rate, texts, [voice](const std::string &t) { return spoken_text(voice, t); });
    velto_set_trailing_silence(voice, 200);
    print_endings(alone.c_str(), rate, texts, [voice](const std::string &t) { return spoken_alone(voice, t); });
}

void measure_reading(const char *name, int voice, const std::vector<std::string> &texts, int rounds) {
    std::string document = "<speak xml:lang=\"en-US\"><p>";
    for (size_t i = 0; i < texts.size(); ++i) {
        document += i % 3 == 0 ? "<s><prosody rate=\"90%\">" + texts[i] + "</prosody></s>"
                               : "<s>" + texts[i] + "</s><break time=\"300ms\"/>";
    }
    document += "</p></speak>";
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        auto start = clock_type::now();
        constexpr int READS = 20;
        for (int i = 0; i < READS; ++i) {
            velto::ssml_document doc;
            if (!velto::read_ssml(document, "en-us", doc).ok) {
                fail("read_ssml");
            }
        }
        const double reading = seconds_since(start) / READS;
        start = clock_type::now();
        speak_ssml(voice, document);
        ratios.push_back(reading / seconds_since(start));
    }
    std::printf("reading the SSML / speaking it, %s: %.4f %% (median of %d), document of %zu bytes\n", name,
                100.0 * median(ratios), rounds, document.size());
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    velto_set_log_level(VELTO_LOG_ERRORS);
    if (velto_init(nullptr) != 0) {
        fail("velto_init");
    }
    const std::vector<std::string> texts = sentences();
    const int bundled = load(std::string(VELTO_BINARY_DIR) + "/voices/velto-en-us.onnx");
    const int echo = load(std::string(VELTO_BENCH_TEST_MODELS_DIR) + "/echo.onnx");
    const int bench = load(std::string(VELTO_BENCH_MODELS_DIR) + "/bench_voice.onnx");
    const int rate = velto_get_voice_sample_rate(bundled);
    measure_breaks(bundled, rate);
    measure_rate(bundled, texts);
    measure_phonemes(echo, texts);
    measure_endings("bundled voice", bundled, rate, texts);
    // The benchmark voice's random weights make noise that never decays: only
    // the stream's fade ends it.
    measure_endings("benchmark voice", bench, velto_get_voice_sample_rate(bench),
                    std::vector<std::string>(texts.begin(), texts.begin() + 8));
    measure_reading("bundled voice", bundled, texts, rounds);
    measure_reading("benchmark voice", bench, texts, std::min(rounds, 3));
    velto_shutdown();
    return 0;
}
