// The guard in front of espeak-ng against espeak-ng itself: rewriting a full
// 8 KiB copy costs a small fraction of phonemizing it, for ordinary text and
// for the text that makes the guard insert most (each insertion moves the
// rest of the copy).

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>

#include "phonemizer/phonemize_guard.h"
#include "velto.h"

namespace {

constexpr int COPY_SIZE = 8192;

std::string fill_copy(const std::string &piece) {
    std::string text;
    while (text.size() + piece.size() < COPY_SIZE) {
        text += piece;
    }
    return text;
}

std::string ordinary_text() {
    std::ifstream in(std::string(VELTO_SOURCE_DIR) + "/tests/fixtures/ordinary-sentences/en.txt");
    std::string text;
    for (std::string line; std::getline(in, line) && text.size() + line.size() + 1 < COPY_SIZE;) {
        text += line + " ";
    }
    return text;
}

void guard_text(benchmark::State &state, const std::string &text) {
    char copy[COPY_SIZE];
    for (auto _ : state) {
        std::memcpy(copy, text.c_str(), text.size() + 1);
        benchmark::DoNotOptimize(velto::guard_espeak_text(copy, static_cast<int>(text.size()), COPY_SIZE, "en-us"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_GuardOrdinaryText(benchmark::State &state) { guard_text(state, ordinary_text()); }
void BM_GuardSymbolsEverywhere(benchmark::State &state) { guard_text(state, fill_copy("⚠")); }
void BM_GuardLongNumbers(benchmark::State &state) {
    guard_text(state, fill_copy("1234567890123456789012345678901234567890 "));
}

void BM_PhonemizeOrdinaryText(benchmark::State &state) {
    const std::string text = ordinary_text();
    static int32_t out[MAX_SYNTH_SYMBOLS];
    phonemize_init(nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(phonemize_text("en-us", text.c_str(), out, MAX_SYNTH_SYMBOLS));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    phonemize_terminate();
}

BENCHMARK(BM_GuardOrdinaryText);
BENCHMARK(BM_GuardSymbolsEverywhere);
BENCHMARK(BM_GuardLongNumbers);
BENCHMARK(BM_PhonemizeOrdinaryText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
