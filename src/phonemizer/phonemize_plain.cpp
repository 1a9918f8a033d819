// The plainer form of a text that ended the phonemizer helper. espeak-ng's
// faults come from characters it reads with another language's rules (a
// second script in a word, symbols next to punctuation), so the second try
// keeps only what the voice's own language reads: its script, ASCII letters
// and digits, and single plain punctuation marks. A sentence with one bad
// fragment is then still spoken, with a pause where the fragment was.

#include <cstdint>
#include <cstring>

#include "phonemize_internal.h"
#include "utf8.h"

namespace velto {
namespace {

struct code_range {
    int32_t first;
    int32_t last;
};

constexpr code_range LATIN[] = {{0x00C0, 0x024F}, {0x0300, 0x036F}, {0x1E00, 0x1EFF}};
constexpr code_range CYRILLIC[] = {{0x0400, 0x052F}};
constexpr code_range GREEK[] = {{0x0370, 0x03FF}, {0x1F00, 0x1FFF}};
constexpr code_range ARMENIAN[] = {{0x0531, 0x058A}};
constexpr code_range GEORGIAN[] = {{0x10A0, 0x10FF}};
constexpr code_range HEBREW[] = {{0x0591, 0x05F4}};
constexpr code_range ARABIC[] = {{0x0600, 0x06FF}, {0x0750, 0x077F}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFC}};
constexpr code_range DEVANAGARI[] = {{0x0900, 0x097F}};
constexpr code_range BENGALI[] = {{0x0980, 0x09FF}, {0x0964, 0x0965}};
constexpr code_range GURMUKHI[] = {{0x0A00, 0x0A7F}, {0x0964, 0x0965}};
constexpr code_range GUJARATI[] = {{0x0A80, 0x0AFF}, {0x0964, 0x0965}};
constexpr code_range ORIYA[] = {{0x0B00, 0x0B7F}, {0x0964, 0x0965}};
constexpr code_range TAMIL[] = {{0x0B80, 0x0BFF}};
constexpr code_range TELUGU[] = {{0x0C00, 0x0C7F}};
constexpr code_range KANNADA[] = {{0x0C80, 0x0CFF}};
constexpr code_range MALAYALAM[] = {{0x0D00, 0x0D7F}};
constexpr code_range SINHALA[] = {{0x0D80, 0x0DFF}};
constexpr code_range THAI[] = {{0x0E00, 0x0E7F}};
constexpr code_range MYANMAR[] = {{0x1000, 0x109F}};
constexpr code_range ETHIOPIC[] = {{0x1200, 0x139F}};
constexpr code_range HAN[] = {{0x3000, 0x303F}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0xFF01, 0xFF5E}};
constexpr code_range JAPANESE[] = {{0x3000, 0x30FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xFF01, 0xFF9F}};
constexpr code_range HANGUL[] = {{0x1100, 0x11FF}, {0x3000, 0x303F}, {0x3130, 0x318F}, {0xAC00, 0xD7A3}};

struct script {
    const char *languages;  // espeak-ng language codes, each followed by a space
    const code_range *ranges;
    int count;
};

template <int N>
constexpr script make_script(const char *languages, const code_range (&ranges)[N]) {
    return script{languages, ranges, N};
}

// Voices of languages not listed read the Latin script.
constexpr script SCRIPTS[] = {
    make_script("ru uk be bg mk kk ky tt ba cv ", CYRILLIC),
    make_script("el grc ", GREEK),
    make_script("hy hyw ", ARMENIAN),
    make_script("ka ", GEORGIAN),
    make_script("he ", HEBREW),
    make_script("ar fa ur sd ps ug ", ARABIC),
    make_script("hi mr ne kok sa bh bpy ", DEVANAGARI),
    make_script("bn as ", BENGALI),
    make_script("pa ", GURMUKHI),
    make_script("gu ", GUJARATI),
    make_script("or ", ORIYA),
    make_script("ta ", TAMIL),
    make_script("te ", TELUGU),
    make_script("kn ", KANNADA),
    make_script("ml ", MALAYALAM),
    make_script("si ", SINHALA),
    make_script("th ", THAI),
    make_script("my ", MYANMAR),
    make_script("am ", ETHIOPIC),
    make_script("cmn yue hak zh ", HAN),
    make_script("ja ", JAPANESE),
    make_script("ko ", HANGUL),
};
constexpr script LATIN_SCRIPT = make_script("", LATIN);

// Punctuation outside ASCII that ordinary sentences use in many languages.
constexpr int32_t WIDE_PUNCTUATION[] = {0x00A1, 0x00AB, 0x00BB, 0x00BF, 0x2013, 0x2014,
                                        0x2018, 0x2019, 0x201C, 0x201D, 0x2026};

const script &script_of(const char *voice_name) {
    char language[8] = "";
    size_t n = 0;
    while (voice_name[n] != '\0' && voice_name[n] != '-' && voice_name[n] != '+' && n + 2 < sizeof language) {
        language[n] = voice_name[n];
        ++n;
    }
    language[n++] = ' ';
    language[n] = '\0';
    for (const script &s : SCRIPTS) {
        for (const char *p = std::strstr(s.languages, language); p != nullptr; p = std::strstr(p + 1, language)) {
            if (p == s.languages || p[-1] == ' ') {
                return s;
            }
        }
    }
    return LATIN_SCRIPT;
}

bool in_script(const script &s, int32_t c) {
    for (int i = 0; i < s.count; ++i) {
        if (c >= s.ranges[i].first && c <= s.ranges[i].last) {
            return true;
        }
    }
    return false;
}

bool is_plain_punctuation(int32_t c) {
    if (c < 0x80) {
        return c != 0 && std::strchr(".,;:!?'\"()-", static_cast<char>(c)) != nullptr;
    }
    for (int32_t p : WIDE_PUNCTUATION) {
        if (c == p) {
            return true;
        }
    }
    return false;
}

bool is_ascii_word_character(int32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_space(int32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

int plain_espeak_text(char *text, int length, const char *voice_name) {
    const script &own = script_of(voice_name ? voice_name : "");
    auto *read = reinterpret_cast<unsigned char *>(text);
    const unsigned char *end = read + length;
    char *write = text;
    bool changed = false;
    bool after_punctuation = false;
    while (read < end && *read != 0) {
        int32_t c = 0;
        const int size = decode_utf8(read, &c);
        const bool punctuation = is_plain_punctuation(c);
        const bool kept =
            is_space(c) || is_ascii_word_character(c) || in_script(own, c) || (punctuation && !after_punctuation);
        if (kept) {
            std::memmove(write, read, static_cast<size_t>(size));
            write += size;
        } else {
            *write++ = ' ';
            changed = true;
        }
        after_punctuation = punctuation;
        read += size;
    }
    *write = '\0';
    return changed ? static_cast<int>(write - text) : -1;
}

}  // namespace velto
