// wav_write and wav_read_float on ten minutes of 22050 Hz audio, each paired
// with a plain fwrite/fread of the same bytes. The two run alternately within
// every iteration, so the ratio counter compares them under the same load of
// a shared machine.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "velto.h"

namespace {

constexpr size_t SAMPLES = 10 * 60 * 22050;
constexpr int RATE = 22050;

using Clock = std::chrono::steady_clock;

struct Workspace {
    std::string dir;
    std::string wav_path;
    std::string plain_path;
    std::vector<int16_t> samples;

    Workspace() : samples(SAMPLES) {
        char pattern[] = "/tmp/velto_wav_bench.XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        dir = pattern;
        wav_path = dir + "/velto.wav";
        plain_path = dir + "/plain.wav";
        uint32_t state = 12345;
        for (int16_t &s : samples) {
            state = state * 1664525u + 1013904223u;
            s = static_cast<int16_t>(state >> 16);
        }
    }
    ~Workspace() {
        std::remove(wav_path.c_str());
        std::remove(plain_path.c_str());
        rmdir(dir.c_str());
    }
};

Workspace &workspace() {
    static Workspace w;
    return w;
}

// The same 44 + 2n bytes written the plainest way stdio allows; synced, they
// are flushed to the disk before the file is closed, as wav_write does
// before it renames its temporary file into place.
void plain_write(const std::string &path, const int16_t *samples, size_t n, bool synced = false) {
    unsigned char header[44] = {};
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(header, 1, sizeof header, file) != sizeof header ||
        std::fwrite(samples, 2, n, file) != n || (synced && (std::fflush(file) != 0 || fsync(fileno(file)) != 0)) ||
        std::fclose(file) != 0) {
        std::abort();
    }
}

// The same bytes read the plainest way: header, then the data into a buffer.
void plain_read(const std::string &path, size_t n) {
    unsigned char header[44];
    std::FILE *file = std::fopen(path.c_str(), "rb");
    int16_t *data = static_cast<int16_t *>(std::malloc(n * 2));
    if (file == nullptr || data == nullptr || std::fread(header, 1, sizeof header, file) != sizeof header ||
        std::fread(data, 2, n, file) != n) {
        std::abort();
    }
    benchmark::DoNotOptimize(data[n / 2]);
    std::free(data);
    std::fclose(file);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void report(benchmark::State &state, double velto, double plain) {
    const double runs = static_cast<double>(state.iterations());
    state.counters["velto_ms"] = 1e3 * velto / runs;
    state.counters["plain_ms"] = 1e3 * plain / runs;
    state.counters["ratio"] = velto / plain;
}

void BM_WavWriteVsPlainWrite(benchmark::State &state, bool synced) {
    Workspace &w = workspace();
    double velto = 0, plain = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (wav_write(w.wav_path.c_str(), w.samples.data(), SAMPLES, RATE) != 0) {
            state.SkipWithError("wav_write failed");
            return;
        }
        velto += seconds_since(start);
        start = Clock::now();
        plain_write(w.plain_path, w.samples.data(), SAMPLES, synced);
        plain += seconds_since(start);
    }
    report(state, velto, plain);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * (44 + 2 * SAMPLES));
}
BENCHMARK_CAPTURE(BM_WavWriteVsPlainWrite, plain, false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK_CAPTURE(BM_WavWriteVsPlainWrite, synced, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_WavReadFloatVsPlainRead(benchmark::State &state) {
    Workspace &w = workspace();
    if (wav_write(w.wav_path.c_str(), w.samples.data(), SAMPLES, RATE) != 0) {
        state.SkipWithError("wav_write failed");
        return;
    }
    plain_write(w.plain_path, w.samples.data(), SAMPLES);
    double velto = 0, plain = 0;
    for (auto _ : state) {
        float *samples = nullptr;
        size_t count = 0;
        int rate = 0;
        auto start = Clock::now();
        if (wav_read_float(w.wav_path.c_str(), &samples, &count, &rate) != 0 || count != SAMPLES) {
            state.SkipWithError("wav_read_float failed");
            return;
        }
        benchmark::DoNotOptimize(samples[count / 2]);
        std::free(samples);
        velto += seconds_since(start);
        start = Clock::now();
        plain_read(w.plain_path, SAMPLES);
        plain += seconds_since(start);
    }
    report(state, velto, plain);
}
BENCHMARK(BM_WavReadFloatVsPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
