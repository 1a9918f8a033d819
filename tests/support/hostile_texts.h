// Text that took espeak-ng 1.51 down, for the tests that make sure it no
// longer does: the guard's own test and the end-to-end one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_text.h"

namespace velto_test {

// The voices velto is first shipped for, each with its own espeak-ng rules.
inline const char *const GUARD_VOICES[] = {"en-us", "de", "fr", "es", "ru"};

inline const std::filesystem::path FIXTURES = std::filesystem::path(VELTO_SOURCE_DIR) / "tests" / "fixtures";

// Every pattern espeak-ng 1.51 is known to overflow on, at several sizes,
// alone and mixed with ordinary words, and every text that ever took it down
// (tests/fixtures/espeak-regressions: the first two crashers reported, then
// the fuzzer's minimised findings).
inline std::vector<std::string> hostile_texts() {
    // clang-format off
    const std::string patterns[] = {
        // Dotted chains, long words, numbers, clauses of many words.
        "a . ", "x.", "7 . ", "é . ", "😀.", "s's", "ness", "edly", "non", "anti", "1", "0,", "3.1", "1 000 ",
        "12.345,", "a ", "x.y.z.w.v ",
        // Control characters, symbols, the end of the text, invalid UTF-8.
        "\001", "\0015A ", "[\002", "[\002aI@", "⚠", "(⚠", "©®", "😀", "™!", "..", "\xe9", "\xff\xfe",
        // Mixed scripts.
        "ϖ", "Գ", "ԳԳ ", "Ϳ", "ბბ ", "க ", "১", "෋", "ᆀ", "ʶψ", "ψəψ ", "ﺺρ", "ﬁα", "ⓐγ", "ߐϐ", "ᠠρ", "ạρ", "Ʊπ", "ʻ.θ", "3'Π", "ͳϖ", "Ⅿ.θ", "ߌ . ψ", "ȼż",
    };
    // clang-format on
    const char *const words[] = {"the", "Haus", "maison", "casa", "дом", "walking", "123"};
    std::vector<std::string> texts;
    for (const auto &entry : std::filesystem::directory_iterator(FIXTURES / "espeak-regressions")) {
        texts.push_back(read_file(entry.path()));
    }
    for (const std::string &pattern : patterns) {
        for (const int count : {50, 300, 5000}) {
            texts.push_back(repeat(pattern, count));
            std::string mixed;
            for (int i = 0; i < count; ++i) {
                mixed += pattern;
                if (i % 7 == 3) {
                    mixed += std::string(" ") + words[i % std::size(words)] + " ";
                }
            }
            texts.push_back(mixed);
        }
        texts.push_back("x . " + repeat(pattern, 200));
    }
    return texts;
}

}  // namespace velto_test
