// phonemes_to_ids on 4096 code points of phonemised English with a phoneme
// map laid out like a real voice's: framing symbols and punctuation first,
// then letters, then about ninety IPA symbols (130 entries in all).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "velto.h"

namespace {

std::unique_ptr<model_config> realistic_map() {
    auto config = std::make_unique<model_config>();
    std::memset(config.get(), 0, sizeof *config);
    std::vector<int32_t> keys;
    for (char32_t c : std::u32string_view(U"_^$ !'(),-.:;?")) {
        keys.push_back(static_cast<int32_t>(c));
    }
    for (char32_t c = U'a'; c <= U'z'; ++c) {
        keys.push_back(static_cast<int32_t>(c));
    }
    for (char32_t c : std::u32string_view(
             U"æçðøħŋœǀǁǂǃɐɑɒɓɔɕɖɗɘəɚɛɜɞɟɠɡɢɣɤɥɦɧɨɪɫɬɭɮɯɰɱɲɳɴɵɶɸɹɺɻɽɾʀʁʂʃʄʈʉʊʋʌʍʎʏʐʑʒʔʕʘʙʛʜʝʟʡʢʲˈˌːˑ˞βθχᵻⱱ"
             U"\u0303\u0329\u032A\u032F\u0361\u02B0\u02B7\u02E0")) {
        keys.push_back(static_cast<int32_t>(c));
    }
    for (int32_t key : keys) {
        phoneme_id_entry &entry = config->phoneme_id_map[config->num_phonemes];
        entry.codepoint = key;
        entry.ids[0] = config->num_phonemes;
        entry.num_ids = 1;
        ++config->num_phonemes;
    }
    return config;
}

std::vector<int32_t> phonemised_text() {
    const std::u32string_view sentence =
        U"həlˈoʊ fɹʌm vˈɛltoʊ. ðɪs ɪz ɐ tˈɛst ʌv ðə fˈoʊniːm ˈaɪdi ɛnkˈoʊdɚ, ænd ɪt ʃˈʊd biː fˈæst ɪnˈʌf! ";
    std::vector<int32_t> codepoints;
    while (codepoints.size() < MAX_SYNTH_SYMBOLS) {
        for (char32_t c : sentence) {
            if (codepoints.size() < MAX_SYNTH_SYMBOLS) {
                codepoints.push_back(static_cast<int32_t>(c));
            }
        }
    }
    return codepoints;
}

// capacity 0 stands for room for every id, so that all 4096 code points are
// encoded; MAX_SYNTH_SYMBOLS is what synthesis asks for, and it fills up
// about half way through.
void BM_PhonemesToIds(benchmark::State &state) {
    auto config = realistic_map();
    const std::vector<int32_t> codepoints = phonemised_text();
    const int capacity = state.range(0) > 0 ? static_cast<int>(state.range(0)) : 3 + 2 * MAX_SYNTH_SYMBOLS;
    std::vector<int64_t> out(capacity);
    int count = 0;
    for (auto _ : state) {
        count = phonemes_to_ids(codepoints.data(), MAX_SYNTH_SYMBOLS, config.get(), out.data(), capacity);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["map_entries"] = config->num_phonemes;
    state.counters["ids"] = count;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * MAX_SYNTH_SYMBOLS);
}
BENCHMARK(BM_PhonemesToIds)->Arg(0)->Arg(MAX_SYNTH_SYMBOLS);

// The lookups the encoder cannot avoid (each code point, and a pad after each
// known one) with nothing else: the floor to compare the encoder with.
void BM_BareLookups(benchmark::State &state) {
    auto config = realistic_map();
    const std::vector<int32_t> codepoints = phonemised_text();
    int64_t scratch[MAX_IDS_PER_PHONEME];
    for (auto _ : state) {
        int found = 0;
        for (int32_t c : codepoints) {
            if (lookup_phoneme_ids(config.get(), c, scratch, MAX_IDS_PER_PHONEME) > 0) {
                found += lookup_phoneme_ids(config.get(), '_', scratch, MAX_IDS_PER_PHONEME);
            }
            benchmark::DoNotOptimize(scratch);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * MAX_SYNTH_SYMBOLS);
}
BENCHMARK(BM_BareLookups);

}  // namespace

BENCHMARK_MAIN();
