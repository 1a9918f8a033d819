// The guard in front of espeak-ng: what it rewrites, that ordinary text
// phonemizes exactly as without it, and that no known crashing pattern takes
// the process down in any of the voices velto ships for.

#include "phonemizer/phonemize_guard.h"

#include <espeak-ng/speak_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "hostile_texts.h"
#include "phonemizer/phoneme_clause.h"
#include "velto.h"

namespace {

// Checks the guard at two levels. The parameterized table and the full-buffer test call
// guard_espeak_text directly on a private buffer and compare bytes. The fixture tests go through
// phonemize_text instead and compare its codepoints with those of an espeak-ng running in this
// process without the guard, or just require that each call returns. That fixture has to start
// both the phonemizer and the local espeak-ng before its first test. The size here is the whole
// buffer handed to the guard, so at most 8191 bytes of text fit in front of the terminating NUL.
constexpr int COPY_SIZE = 8192;

// Runs the guard in place on a zero-filled buffer, so text longer than 8191 bytes is cut before
// the guard sees it, possibly inside a character. The guard gets both the text length and the full
// capacity, because it may insert bytes. It returns the new length, and the strlen check proves
// that the result is terminated exactly there and holds no NUL earlier.
std::string guarded(const std::string &text, const char *voice = "en-us") {
    std::vector<char> copy(COPY_SIZE, '\0');
    const size_t length = std::min(text.size(), static_cast<size_t>(COPY_SIZE - 1));
    std::memcpy(copy.data(), text.data(), length);
    const int new_length = velto::guard_espeak_text(copy.data(), static_cast<int>(length), COPY_SIZE, voice);
    EXPECT_EQ(std::strlen(copy.data()), static_cast<size_t>(new_length));
    return std::string(copy.data(), static_cast<size_t>(new_length));
}

using velto_test::repeat;

// Blank lines are dropped, so they do not count as sentences. A file that cannot be opened gives
// an empty list rather than an error; the caller's minimum sentence count is what notices that.
std::vector<std::string> read_lines(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// One row of the table: the bytes given to the guard and the exact bytes it must leave, including
// the final space it adds.
struct rewrite_case {
    const char *name;
    std::string input;
    std::string expected;
    // The voice comes last and has a default, so a row names one only where the rewrite depends on
    // the language, as with Greek, Armenian, Georgian, Tamil or the Vietnamese backtick.
    const char *voice = "en-us";
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. It prints name and voice in place of the raw members.
void PrintTo(const rewrite_case &c, std::ostream *out) { *out << c.name << " (" << c.voice << ")"; }

// Replaced characters give one space per byte, so lengths hold: three bad sequences of 2, 3 and 4
// bytes with a space after each become 12 spaces. Breaks add bytes instead. In the stacked
// suffixes, 135 bytes split after 100, which is an s, 49 pairs and one apostrophe, leaving 35. The
// thousands groups hold 1 + 13 * 3 = 40 digits; the break comes after 32, in the middle of a
// group, and leaves 8. In the run of sentences, the space after 122 words turns into a newline, so
// that row does not grow there.
std::vector<rewrite_case> rewrite_cases() {
    // Exactly 100 bytes: the longest word that the table expects back unsplit, and the first part
    // of the 150-byte one.
    const std::string k100 = repeat("k", 100);
    return {
        {"ordinary text gains a final space", "Hello, world.", "Hello, world. "},
        {"a final space or newline is kept", "Hello\n", "Hello\n"},
        {"empty text stays empty", "", ""},
        {"tab, newline and carriage return are kept", "a\tb\r\nc ", "a\tb\r\nc "},
        {"embedded command start", "say \00110S this ", "say  10S this "},
        {"phoneme mnemonic mode", "[\002aI@ ", "[ aI@ "},
        {"DEL and C1 controls", "a\177b\302\205c ", "a b  c "},
        {"invalid byte", "caf\xe9 au lait ", "caf  au lait "},
        {"overlong, surrogate, above U+10FFFF", "\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 ", std::string(12, ' ')},
        {"truncated sequence at the end", "x\xe2\x82", "x  "},
        {"valid multi-byte text", "Grüße, 😀 ", "Grüße, 😀 "},
        {"word of 100 bytes", k100 + " ", k100 + " "},
        {"word of 150 bytes", repeat("k", 150), k100 + " " + repeat("k", 50) + " "},
        {"long word splits between characters", repeat("é", 60), repeat("é", 50) + " " + repeat("é", 10) + " "},
        {"stacked suffixes", "s" + repeat("'s", 67), "s" + repeat("'s", 49) + "' " + "s" + repeat("'s", 17) + " "},
        {"backtick after a space in Vietnamese", "( ` a`b `c ", "(   a`b  c ", "vi"},
        {"backtick after a space elsewhere", "( ` ", "( ` "},
        {"hyphens before an Indic word", "Hello. ---नमस्ते -नम ", "Hello. --- नमस्ते -नम "},
        {"chain of 7 elements", "a . b . c . d . e . f . g . end ", "a . b . c . d . e . f . g . end "},
        {"chain of 9 spaced elements", repeat("a . ", 9) + "end", "a . a . a . a . a . a . a . a .\n\n a . end "},
        {"chain of 9 tight elements", "a.b.c.d.e.f.g.h.i.j ", "a.b.c.d.e.f.g.h.\n\ni.j "},
        {"digit chain", repeat("1 . ", 9), "1 . 1 . 1 . 1 . 1 . 1 . 1 . 1 .\n\n 1 . "},
        {"abbreviations are short chains", "The U.S.A. and e.g. this ", "The U.S.A. and e.g. this "},
        {"32 digits", repeat("1", 32), repeat("1", 32) + " "},
        {"40 digits", repeat("1", 40), repeat("1", 32) + "\n\n" + repeat("1", 8) + " "},
        {"fraction of 20 digits", "3." + repeat("1", 20), "3." + repeat("1", 16) + "\n\n1111 "},
        {"fraction after a comma", "0," + repeat("0", 37) + "5",
         "0," + repeat("0", 16) + "\n\n" + repeat("0", 21) + "5 "},
        {"thousands groups", "1" + repeat(" 000", 13), "1" + repeat(" 000", 10) + " 0\n\n00 000 000 "},
        {"numbers separated by commas", "1, 2, 3, 4 ", "1, 2, 3, 4 "},
        {"symbols touching", "⚠⚠ (©) ™! ", "⚠ ⚠ ( © ) ™ ! "},
        {"symbol between letters", "a⚠b a©b ", "a⚠b a©b "},
        {"quotes and dashes", "“Yes,” she said — “now…” ", "“Yes, ” she said — “now… ” "},
        {"non-breaking spaces around guillemets", "«\xc2\xa0Oui\xc2\xa0» ", "«\xc2\xa0Oui\xc2\xa0» "},
        {"very many words", repeat("a ", 200), repeat("a ", 150) + "\n\n" + repeat("a ", 50)},
        {"commas end clauses", repeat(repeat("a ", 100) + ", ", 3), repeat(repeat("a ", 100) + ", ", 3)},
        {"Greek symbols become letters", "ϖr² ϕ and ϑ ", "πr² φ and θ "},
        {"Greek gaps and signs become spaces", "Ϳ΄΅ͳ ", "         "},
        {"Greek question mark", "Τι;\u037e ", "Τι;; "},
        {"Greek parted from the rest of a word", "ψə ʶψ ʻ.θ 3'Π πr² éψ Ελλάδα ",
         "ψ ə ʶ ψ ʻ .\n\nθ 3' Π π r² é ψ Ελλάδα ", "de"},
        {"Greek parted from letters of no language", "ﺺρ ߐ.ϐ Ʊπ ", "ﺺ ρ ߐ.\n\nβ Ʊ π ", "fr"},
        {"Greek and a dotted chain", "Ⅿ.θ θ. a ", "Ⅿ .\n\nθ θ . \n\na ", "es"},
        {"unusual letters set apart", "ȼż ƀż aʶb ﬁx ", "ȼ ż ƀ ż a ʶ b ﬁ x ", "de"},
        {"letters languages use stay", "Vượt ș ț ǆ ǎ ə ɛ ɔ ", "Vượt ș ț ǆ ǎ ə ɛ ɔ ", "de"},
        {"English reads Greek letters itself", "ψə 3'Π πr² ", "ψə 3'Π πr² "},
        {"Greek reads its own words", "ψə 3'Π ", "ψə 3'Π ", "el"},
        {"Indic digits become ASCII digits", "১২৩ ੪ ૫૬ ", "123 4 56 "},
        {"archaic jamo become spaces", "ᆀᇃ ", "       "},
        {"Armenian in another voice", "Գ ԳԳ Գիրք ", std::string(17, ' '), "de"},
        {"Armenian in Armenian", "Գ ԳԳ ", "Գ ԳԳ ", "hy"},
        {"Georgian in another voice", "(ბ) ", "(   ) ", "es"},
        {"Georgian in Georgian", "ბბ ", "ბბ ", "ka+f2"},
        {"lone Tamil letter", "க கக ", "    கக ", "fr"},
        {"lone Tamil letter in Tamil", "க ", "க ", "ta"},
        {"long run of sentences", repeat(repeat("w ", 60) + "w. ", 3),
         repeat("w ", 60) + "w. " + repeat("w ", 60) + "w.\n" + repeat("w ", 60) + "w. "},
    };
}

class PhonemizeGuardRewrite : public testing::TestWithParam<rewrite_case> {};

// Compares whole strings, so a missing final space or a single extra newline fails the row.
TEST_P(PhonemizeGuardRewrite, RewritesOnlyWhatPassesALimit) {
    const rewrite_case &c = GetParam();
    EXPECT_EQ(guarded(c.input, c.voice), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, PhonemizeGuardRewrite, testing::ValuesIn(rewrite_cases()), velto_test::CaseName());

// Covers a buffer with no room to grow: all three texts are exactly 8191 bytes long, so whatever
// the guard adds must be paid for at the end of the text.
TEST(PhonemizeGuard, InsertionsDropFromTheEnd) {
    // A full copy of 40-digit numbers: every break pushes bytes off the end.
    const std::string text = repeat(repeat("7", 40) + " ", 300).substr(0, COPY_SIZE - 1);
    const std::string out = guarded(text);
    EXPECT_LE(out.size(), static_cast<size_t>(COPY_SIZE - 1));
    // The front must be intact although the end was lost: 32 digits, the two-byte break and the
    // next 2 digits make 36 bytes.
    EXPECT_EQ(out.substr(0, 36), repeat("7", 32) + "\n\n77");
    EXPECT_EQ(out.back(), ' ');

    // A break that no longer fits cuts the text where it would go.
    const std::string dots = repeat("a . ", 2047) + "a.b";
    // 2047 * 4 + 3 = 8191. The assertion keeps the text exactly full; a shorter one would leave
    // room for a break and no longer test the cut.
    ASSERT_EQ(dots.size(), static_cast<size_t>(COPY_SIZE - 1));
    const std::string cut = guarded(dots);
    EXPECT_LE(cut.size(), static_cast<size_t>(COPY_SIZE - 1));
    EXPECT_EQ(cut.back(), ' ');

    // Full copy, no insertion needed: the last character gives way to the
    // final space.
    const std::string full = repeat("ab, ", 2047) + "abc";
    ASSERT_EQ(full.size(), static_cast<size_t>(COPY_SIZE - 1));
    EXPECT_EQ(guarded(full), full.substr(0, full.size() - 1) + " ");
}

// espeak-ng's own result for a text, without the guard: the same loop as
// phonemize_text over an unchanged copy.
std::vector<int32_t> phonemes_without_guard(const char *voice, const std::string &text) {
    // The selected voice is state of the whole library, so it is set again on every call; the
    // callers move from one language to the next.
    EXPECT_EQ(espeak_SetVoiceByName(voice), EE_OK);
    std::vector<char> copy(text.begin(), text.end());
    copy.push_back('\0');
    std::vector<int32_t> out(MAX_SYNTH_SYMBOLS);
    // espeak-ng moves this pointer past the clause it has read and sets it to null after the last
    // one. The loop therefore tests for null before it looks at the byte, and the NUL test covers
    // an empty text.
    const void *cursor = copy.data();
    int count = 0;
    while (cursor != nullptr && *static_cast<const char *>(cursor) != '\0') {
        const char *phonemes = espeak_TextToPhonemes(&cursor, espeakCHARS_AUTO, espeakPHONEMES_IPA);
        if (phonemes != nullptr) {
            // The running count goes in as the start position and comes back as the new end, so
            // clauses follow one another with nothing between them.
            count = velto::append_clause_phonemes(phonemes, out.data(), count, MAX_SYNTH_SYMBOLS);
        }
    }
    out.resize(static_cast<size_t>(count));
    return out;
}

// The guarded counterpart of the function above, with the same output capacity, so that both
// results would be cut at the same length.
std::vector<int32_t> phonemes_with_guard(const char *voice, const std::string &text) {
    std::vector<int32_t> out(MAX_SYNTH_SYMBOLS);
    const int count = phonemize_text(voice, text.c_str(), out.data(), MAX_SYNTH_SYMBOLS);
    EXPECT_GE(count, 0);
    // A failed call returns a negative count, which as a size_t would be enormous; clamping it to
    // 0 turns the failure into an empty result after the expectation has reported it.
    out.resize(static_cast<size_t>(std::max(count, 0)));
    return out;
}

// Set up once for the whole suite, because starting espeak-ng for every test would only repeat the
// same work.
class PhonemizeGuardEspeak : public ::testing::Test {
protected:
    // espeak-ng runs in the phonemizer helper; the comparison without the
    // guard needs it in this process too.
    static void SetUpTestSuite() {
        ASSERT_EQ(phonemize_init(nullptr), 0);
        // On success espeak_Initialize returns the sample rate, and on failure a negative value,
        // hence the comparison with 0 rather than equality.
        ASSERT_GE(espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0), 0);
    }
    static void TearDownTestSuite() { phonemize_terminate(); }
};

TEST_F(PhonemizeGuardEspeak, OrdinaryTextPhonemizesAsWithoutTheGuard) {
    const struct {
        const char *file;
        const char *voice;
    } languages[] = {{"en.txt", "en-us"}, {"de.txt", "de"}, {"fr.txt", "fr"}, {"es.txt", "es"}};
    int sentences = 0;
    for (const auto &language : languages) {
        for (const std::string &line : read_lines(velto_test::FIXTURES / "ordinary-sentences" / language.file)) {
            // Compares the phonemes, not the guarded text: the guard may still add a final space,
            // as long as espeak-ng says the same.
            EXPECT_EQ(phonemes_with_guard(language.voice, line), phonemes_without_guard(language.voice, line))
                << language.voice << ": " << line;
            ++sentences;
        }
    }
    // Without this floor, missing or empty sentence files would let the test pass with nothing
    // compared.
    EXPECT_GE(sentences, 300);
}

TEST_F(PhonemizeGuardEspeak, HostileTextNeverEndsTheProcess) {
    const std::vector<std::string> texts = velto_test::hostile_texts();
    // One buffer serves every call, since the test looks at the return value and not at the
    // phonemes.
    std::vector<int32_t> out(MAX_SYNTH_SYMBOLS);
    for (const char *voice : velto_test::GUARD_VOICES) {
        for (const std::string &text : texts) {
            const int count = phonemize_text(voice, text.c_str(), out.data(), MAX_SYNTH_SYMBOLS);
            // A refusal with -1 is as good as speech here. The real check is that the loop reaches
            // its end, since a crash would stop the test program itself.
            EXPECT_TRUE(count >= 0 || count == -1) << voice << ": " << text.substr(0, 80);
        }
    }
}

}  // namespace
