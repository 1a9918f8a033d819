// The encoders of `velto serve` and `velto -o x.mp3`: each format's speed on
// one core as a multiple of real time, and as a fraction of the time the
// benchmark voice (costed like a medium voice, one thread) takes to speak
// the same audio. The audio is that voice speaking inputs/voice_sentences.txt;
// each format is encoded as a stream (the service's case) and as a file.
//
//     bench_encode [rounds]   (default 5; the median of the encoders' rounds
//                              is told; the synthesis runs once)

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "encoder.h"
#include "velto.h"

namespace {

using velto_bench::median;

// CPU time of this thread, to the nanosecond: the encoders run on it alone.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class counting_sink final : public velto_cli::byte_sink {
public:
    explicit counting_sink(bool rewritable) : rewritable_(rewritable) {}
    bool append(const void *, size_t size) override {
        bytes += size;
        return true;
    }
    bool can_rewrite() const override { return rewritable_; }
    bool rewrite(size_t, const void *, size_t) override { return true; }
    size_t bytes = 0;

private:
    bool rewritable_;
};

// Seconds of CPU to encode samples in pieces of a second, as a stream hands
// them out.
double encode_seconds(velto_cli::audio_format_id format, const std::vector<int16_t> &samples, int rate, bool stream,
                      size_t &bytes) {
    counting_sink sink(!stream);
    std::string error;
    double start = thread_cpu_seconds();
    std::unique_ptr<velto_cli::encoder> e = velto_cli::open_encoder(format, rate, sink, error);
    if (!e) {
        std::fprintf(stderr, "bench_encode: %s\n", error.c_str());
        std::exit(1);
    }
    for (size_t at = 0; at < samples.size(); at += static_cast<size_t>(rate)) {
        e->write(std::span<const int16_t>(samples).subspan(at, std::min<size_t>(rate, samples.size() - at)));
    }
    e->finish();
    bytes = sink.bytes;
    return thread_cpu_seconds() - start;
}

std::string read_text(const std::string &path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    velto_set_log_level(VELTO_LOG_ERRORS);
    velto_set_num_threads(1);
    if (velto_init(nullptr) != 0) {
        return 1;
    }
    int voice = velto_load_voice(VELTO_BENCH_MODELS_DIR "/bench_voice.onnx", nullptr);
    std::string text = read_text(VELTO_SOURCE_DIR "/bench/inputs/voice_sentences.txt");
    if (voice < 0 || text.empty()) {
        std::fprintf(stderr, "bench_encode: %s\n", velto_get_error() != nullptr ? velto_get_error() : "no text");
        return 1;
    }
    int rate = velto_get_voice_sample_rate(voice);
    int16_t *out = nullptr;
    size_t count = 0;
    double start = thread_cpu_seconds();
    velto_speak_text(voice, text.c_str(), &out, &count);
    // With one thread ONNX Runtime runs on this thread alone.
    double synthesis = thread_cpu_seconds() - start;
    std::vector<int16_t> samples(out, out + count);
    velto_free_audio(out);
    double audio = static_cast<double>(samples.size()) / rate;
    std::printf("%.1f s of audio at %d Hz; synthesis on one thread %.3f s of CPU (%.1fx real time)\n\n", audio, rate,
                synthesis, audio / synthesis);
    std::printf("| format | as | x real time (one core) | of synthesis time | kbit/s |\n|---|---|---|---|---|\n");
    for (velto_cli::audio_format_id f :
         {velto_cli::audio_format_id::mp3, velto_cli::audio_format_id::opus, velto_cli::audio_format_id::flac,
          velto_cli::audio_format_id::ogg, velto_cli::audio_format_id::wav}) {
        for (bool stream : {true, false}) {
            std::vector<double> times;
            size_t bytes = 0;
            for (int r = 0; r < rounds; ++r) {
                times.push_back(encode_seconds(f, samples, rate, stream, bytes));
            }
            double t = median(times);
            std::printf("| %s | %s | %.0f | %.2f %% | %.0f |\n", std::string(velto_cli::format_info(f).name).c_str(),
                        stream ? "stream" : "file", audio / t, 100.0 * t / synthesis,
                        static_cast<double>(bytes) * 8 / audio / 1000);
        }
    }
    velto_shutdown();
    return 0;
}
