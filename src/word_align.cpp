#include "word_align.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "utf8.h"

namespace velto {

namespace {

enum class char_kind { space, punctuation, letter, digit, symbol };

// Marks that lead or trail a word without being said, and the spoken symbols.
constexpr std::string_view PUNCTUATION_ASCII = ".,;:!?\"'()[]{}<>-_`";

// Currency signs and pictographs are said as words of their own ("£" is
// "pˈaʊnd", an emoji its name).
bool is_unicode_symbol(int32_t cp) {
    return (cp >= 0x00A2 && cp <= 0x00A5) || (cp >= 0x20A0 && cp <= 0x20CF) || (cp >= 0x2600 && cp <= 0x27BF) ||
           cp >= 0x1F000;
}

bool is_unicode_punctuation(int32_t cp) {
    return (cp >= 0x2000 && cp <= 0x206F) ||  // general punctuation: dashes, quotes, ellipsis
           (cp >= 0x3000 && cp <= 0x303F) ||  // CJK punctuation
           (cp >= 0xFF01 && cp <= 0xFF0F) || (cp >= 0xFF1A && cp <= 0xFF20) ||  // fullwidth marks
           cp == 0x00A0 || cp == 0x00AB || cp == 0x00BB || cp == 0x00BF || cp == 0x00A1;
}

char_kind kind_of(int32_t cp) {
    if (cp == ' ' || (cp >= '\t' && cp <= '\r')) {
        return char_kind::space;
    }
    if (cp >= '0' && cp <= '9') {
        return char_kind::digit;
    }
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) {
        return char_kind::letter;
    }
    if (cp < 0x80) {
        return PUNCTUATION_ASCII.find(static_cast<char>(cp)) != std::string_view::npos ? char_kind::punctuation
                                                                                       : char_kind::symbol;
    }
    if (is_unicode_symbol(cp)) {
        return char_kind::symbol;
    }
    return is_unicode_punctuation(cp) ? char_kind::punctuation : char_kind::letter;
}

// Calls visit(kind, byte offset, byte length) for each code point of text.
// A view has no NUL after it, so each character is decoded from a copy of
// at most four of its bytes.
template <class Visit>
void for_each_char(std::string_view text, Visit &&visit) {
    size_t at = 0;
    while (at < text.size()) {
        unsigned char bytes[5] = {};
        const size_t available = std::min<size_t>(4, text.size() - at);
        std::copy_n(reinterpret_cast<const unsigned char *>(text.data() + at), available, bytes);
        int32_t cp = 0;
        // A NUL byte is a character of its own, which decode_utf8 would not read.
        const size_t length = bytes[0] == 0 ? 1 : static_cast<size_t>(decode_utf8(bytes, &cp));
        visit(kind_of(cp), at, length);
        at += length;
    }
}

// Expected phonemes per letter, per digit (numbers are said as words, about
// seven code points a digit in English) and per spoken symbol ("$" is
// "dˈɑːlɚ").
constexpr double PER_LETTER = 1.0;
constexpr double PER_DIGIT = 7.0;
constexpr double PER_SYMBOL = 5.0;
constexpr double PER_SPELLED_LETTER = 3.0;
constexpr double STRESS_MARK = 1.0;  // a word of three letters or more mostly carries one

// What a group costs beyond the mismatch of its lengths. Expansion is what
// numbers and symbols do; merging is what short words do.
constexpr double EXTRA_PHONEME_WORD = 0.6;
constexpr double EXTRA_PHONEME_WORD_OF_NUMBER = 0.05;
constexpr double EXTRA_MERGED_WORD = 0.6;
constexpr double EXTRA_MERGED_SHORT_WORD = 0.15;
constexpr double UNMATCHED = 2.5;
constexpr double OTHER_FIRST_SOUND = 1.0;
constexpr size_t MAX_GROUP = 16;
constexpr size_t SHORT_WORD = 3;

struct word_facts {
    double expected = 0.0;
    bool has_number_or_symbol = false;
    size_t letters = 0;
    char first = 0;  // the first byte: a letter or digit tells how the word starts
};

// A word of capitals ("BBC", "U.S.A") or without a vowel ("pm", "Mrs") is
// mostly said letter by letter, or expanded.
bool spelled_out(std::string_view word, size_t letters) {
    if (letters < 2 || letters != static_cast<size_t>(std::count_if(word.begin(), word.end(),
                                                                    [](char c) {
                                                                        return (c >= 'a' && c <= 'z') ||
                                                                               (c >= 'A' && c <= 'Z') || c == '.';
                                                                    })) -
                                      static_cast<size_t>(std::count(word.begin(), word.end(), '.'))) {
        return false;
    }
    const bool capitals = std::none_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    const bool no_vowel = word.find_first_of("aeiouyAEIOUY") == std::string_view::npos;
    return capitals || no_vowel;
}

word_facts facts_of(std::string_view word) {
    word_facts facts;
    for_each_char(word, [&](char_kind kind, size_t, size_t) {
        switch (kind) {
            case char_kind::letter:
                facts.expected += PER_LETTER;
                ++facts.letters;
                break;
            case char_kind::digit:
                facts.expected += PER_DIGIT;
                facts.has_number_or_symbol = true;
                break;
            case char_kind::symbol:
                facts.expected += PER_SYMBOL;
                facts.has_number_or_symbol = true;
                break;
            default:
                break;
        }
    });
    if (spelled_out(word, facts.letters)) {
        facts.expected += (PER_SPELLED_LETTER - PER_LETTER) * static_cast<double>(facts.letters);
    }
    if (facts.letters >= 3) {
        facts.expected += STRESS_MARK;
    }
    facts.first = word.empty() ? '\0' : word[0];
    return facts;
}

// How a word's first letter may sound: the code points a phoneme word
// starting with it may start with, after stress marks ("know" starts with n,
// "one" with w, "hour" with a vowel). A vowel letter may start with any vowel
// sound. Anything but a-z says nothing.
constexpr std::u32string_view FIRST_SOUNDS[26] = {U"w",   U"b",    U"kstʃ", U"d", U"j",   U"f", U"ɡdn",  U"h", U"",
                                                  U"dj",  U"kn",   U"l",    U"m", U"n",   U"w", U"pfsn", U"k", U"ɹ",
                                                  U"szʃ", U"tθðʃ", U"j",    U"v", U"whɹ", U"z", U"j",    U"zs"};
constexpr std::u32string_view VOWEL_SOUNDS = U"aeiouæɐɑɒɔəɚɛɜɪʊʌᵻɨ";
constexpr std::string_view VOWEL_START_LETTERS = "aeiouyhx";  // "hour", "x-ray"
constexpr int32_t PRIMARY_STRESS = 0x02C8;
constexpr int32_t SECONDARY_STRESS = 0x02CC;

// How each digit's name, or its ordinal ("first", "second"), starts: "eight"
// with a vowel, "zero" with z, n ("nought") or, as "oh", a vowel.
constexpr std::u32string_view DIGIT_SOUNDS[10] = {U"zn", U"wf", U"ts", U"θ", U"f", U"f", U"s", U"s", U"", U"n"};
constexpr std::string_view VOWEL_START_DIGITS = "08";

bool sounds_like(char letter, int32_t sound) {
    if (letter >= '0' && letter <= '9') {
        if (VOWEL_SOUNDS.find(static_cast<char32_t>(sound)) != std::u32string_view::npos) {
            return VOWEL_START_DIGITS.find(letter) != std::string_view::npos;
        }
        return DIGIT_SOUNDS[letter - '0'].find(static_cast<char32_t>(sound)) != std::u32string_view::npos;
    }
    if (letter >= 'A' && letter <= 'Z') {
        letter = static_cast<char>(letter - 'A' + 'a');
    }
    if (letter < 'a' || letter > 'z' || sound <= 0) {
        return true;
    }
    if (VOWEL_SOUNDS.find(static_cast<char32_t>(sound)) != std::u32string_view::npos) {
        return VOWEL_START_LETTERS.find(letter) != std::string_view::npos;
    }
    return FIRST_SOUNDS[letter - 'a'].find(static_cast<char32_t>(sound)) != std::u32string_view::npos;
}

// The first code point of a phoneme word that is not a stress mark; 0 for none.
int32_t first_sound(std::span<const int32_t> codepoints, byte_span word) {
    for (size_t i = word.offset; i < word.offset + word.length && i < codepoints.size(); ++i) {
        if (codepoints[i] != PRIMARY_STRESS && codepoints[i] != SECONDARY_STRESS) {
            return codepoints[i];
        }
    }
    return 0;
}

double mismatch(double expected, double got) { return std::fabs(std::log((expected + 1.0) / (got + 1.0))); }

struct step {
    double cost = std::numeric_limits<double>::infinity();
    size_t texts = 0;  // the group that reached this cell
    size_t phonemes = 0;
};

}  // namespace

std::vector<byte_span> find_text_words(std::string_view text) {
    std::vector<byte_span> words;
    bool in_word = false;
    size_t first = 0;     // its first byte that is not punctuation
    size_t end = 0;       // the end of its last byte that is not punctuation
    bool spoken = false;  // whether the run holds anything but punctuation
    auto finish = [&] {
        if (in_word && spoken) {
            words.push_back({first, end - first});
        }
        in_word = false;
    };
    for_each_char(text, [&](char_kind kind, size_t at, size_t length) {
        if (kind == char_kind::space) {
            finish();
            return;
        }
        if (!in_word) {
            in_word = true;
            spoken = false;
        }
        if (kind != char_kind::punctuation) {
            if (!spoken) {
                first = at;
            }
            spoken = true;
            end = at + length;
        }
    });
    finish();
    return words;
}

std::vector<byte_span> find_phoneme_words(std::span<const int32_t> codepoints) {
    std::vector<byte_span> words;
    size_t start = 0;
    for (size_t i = 0; i <= codepoints.size(); ++i) {
        if (i == codepoints.size() || codepoints[i] == ' ') {
            if (i > start) {
                words.push_back({start, i - start});
            }
            start = i + 1;
        }
    }
    return words;
}

double expected_phonemes(std::string_view word) { return facts_of(word).expected; }

std::vector<word_group> align_words(std::string_view text, std::span<const byte_span> text_words,
                                    std::span<const int32_t> codepoints, std::span<const byte_span> phoneme_words) {
    const size_t nt = text_words.size();
    const size_t np = phoneme_words.size();
    std::vector<word_facts> facts;
    facts.reserve(nt);
    for (const byte_span &w : text_words) {
        facts.push_back(facts_of(text.substr(std::min(w.offset, text.size()), w.length)));
    }
    std::vector<int32_t> starts;
    starts.reserve(np);
    for (const byte_span &p : phoneme_words) {
        starts.push_back(first_sound(codepoints, p));
    }
    // best[i][j]: the cheapest way to cover the first i text words and j phoneme words.
    std::vector<step> best((nt + 1) * (np + 1));
    auto cell = [&](size_t i, size_t j) -> step & { return best[i * (np + 1) + j]; };
    cell(0, 0).cost = 0.0;
    auto offer = [&](size_t i, size_t j, size_t texts, size_t phonemes, double cost) {
        if (texts > 0 && phonemes > 0 && !sounds_like(facts[i].first, starts[j])) {
            cost += OTHER_FIRST_SOUND;
        }
        step &target = cell(i + texts, j + phonemes);
        const double total = cell(i, j).cost + cost;
        if (total < target.cost) {
            target = {total, texts, phonemes};
        }
    };
    for (size_t i = 0; i <= nt; ++i) {
        for (size_t j = 0; j <= np; ++j) {
            if (!std::isfinite(cell(i, j).cost)) {
                continue;
            }
            if (i < nt) {
                offer(i, j, 1, 0, UNMATCHED);
            }
            if (j < np) {
                offer(i, j, 0, 1, UNMATCHED);
            }
            if (i == nt || j == np) {
                continue;
            }
            // One text word said as k phoneme words.
            double got = 0.0;
            const double extra = facts[i].has_number_or_symbol ? EXTRA_PHONEME_WORD_OF_NUMBER : EXTRA_PHONEME_WORD;
            for (size_t k = 1; k <= MAX_GROUP && j + k <= np; ++k) {
                got += static_cast<double>(phoneme_words[j + k - 1].length);
                offer(i, j, 1, k, mismatch(facts[i].expected, got) + extra * static_cast<double>(k - 1));
            }
            // k text words said as one phoneme word.
            double expected = facts[i].expected;
            double merging = 0.0;
            for (size_t k = 2; k <= MAX_GROUP && i + k <= nt; ++k) {
                const word_facts &added = facts[i + k - 1];
                expected += added.expected;
                merging += added.letters <= SHORT_WORD && !added.has_number_or_symbol ? EXTRA_MERGED_SHORT_WORD
                                                                                      : EXTRA_MERGED_WORD;
                offer(i, j, k, 1, mismatch(expected, static_cast<double>(phoneme_words[j].length)) + merging);
            }
        }
    }
    std::vector<word_group> groups;
    for (size_t i = nt, j = np; i > 0 || j > 0;) {
        const step &s = cell(i, j);
        i -= s.texts;
        j -= s.phonemes;
        groups.push_back({i, s.texts, j, s.phonemes});
    }
    std::reverse(groups.begin(), groups.end());
    return groups;
}

}  // namespace velto
