// The plainer form of a text that ended the phonemizer helper. espeak-ng's
// faults come from characters it reads with another language's rules (a
// second script in a word, symbols next to punctuation), so the second try
// keeps only what the voice's own language reads: its script, ASCII letters
// and digits, and single plain punctuation marks. A sentence with one bad
// fragment is then still spoken, with a pause where the fragment was.

#include "phonemize_plain.h"

#include <cstdint>
#include <cstring>

#include "scripts.h"
#include "utf8.h"

namespace velto {
namespace {

// Punctuation outside ASCII that ordinary sentences use in many languages.
constexpr int32_t WIDE_PUNCTUATION[] = {0x00A1, 0x00AB, 0x00BB, 0x00BF, 0x2013, 0x2014,
                                        0x2018, 0x2019, 0x201C, 0x201D, 0x2026};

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
    const script &own = script_of_voice(voice_name);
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
