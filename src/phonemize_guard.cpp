// The guard between the caller's text and espeak-ng.
//
// espeak-ng 1.51 (the Debian bookworm build velto links) keeps each word, its
// phonemes, each number and each clause's word table in fixed buffers and
// fills several of them without a limit. Short, plain text is enough to write
// past them, and the stack protector or FORTIFY then ends the whole host
// process inside espeak_TextToPhonemes. The guard rewrites the working copy
// so that no pattern reaches those limits: it only inserts a space or a
// clause break where a limit would be passed and replaces bytes espeak-ng
// must not interpret with spaces. Text below every limit is left as it was,
// so ordinary text phonemizes exactly as it would without the guard.
//
// One forward pass; an insertion moves the rest of the copy along, and
// whatever that pushes past the last byte of the copy is dropped.

#include <strings.h>

#include <cstring>

#include "phonemize_internal.h"

namespace velto {
namespace {

// A word espeak-ng translates is copied with its phonemes, suffixes and
// prefixes into buffers of 160 and 200 bytes ("s" + "'s" x 67, "walk" +
// "edly" x 40 overflow them). Runs of at most 100 bytes without a space stay
// in bounds, so a longer run gets a space after each 100 bytes.
constexpr int MAX_WORD_BYTES = 100;

// A single character followed by "." or " . " is taken for an abbreviation
// and merged with the following elements and the next word into one word of
// at most 160 bytes, with no limit on the length of the chain ("a . " x 85).
// Chains of at most 8 elements stay in bounds; after the 8th element's dot
// the chain is ended with a clause break.
constexpr int MAX_CHAIN_ELEMENTS = 8;

// espeak-ng reads numbers into a 150-byte buffer and writes the words of
// long fractions into a 200-byte one: more than about 32 integer digits
// over-read it, long fractions overflow in some voices (ru after 25 digits).
// Some voices also join digit groups separated by single spaces ("1 000
// 000"), so a space does not end a number; a clause break does.
constexpr int MAX_INTEGER_DIGITS = 32;
constexpr int MAX_FRACTION_DIGITS = 16;
constexpr int MAX_NUMBER_CHARS = 48;

// A clause keeps at most 300 words, and a dotted chain or a multi-word
// dictionary entry near the end of that table reads and writes past it.
// The count below over-counts espeak-ng's words (every letter or digit after
// punctuation starts one), and a clause is broken well before the table can
// fill: at the next ". " once it has SOFT_CLAUSE_WORDS words (espeak-ng ends
// a clause there in ordinary text anyway, so ".\n" changes nothing), and
// before the word that would pass MAX_CLAUSE_WORDS otherwise.
constexpr int SOFT_CLAUSE_WORDS = 100;
constexpr int MAX_CLAUSE_WORDS = 150;

// A blank line ends a clause whatever surrounds it, in every voice.
constexpr char CLAUSE_BREAK[] = "\n\n";
constexpr int CLAUSE_BREAK_BYTES = 2;

struct text_buffer {
    char *data;
    int length;
    int max_length;
};

// Replaces the old_count bytes at pos with count new bytes, moving the rest
// of the text; bytes moved past max_length are dropped. When not even the new
// bytes fit, the text ends at pos instead.
bool replace_bytes(text_buffer &text, int pos, int old_count, const char *bytes, int count) {
    if (pos + count > text.max_length) {
        text.length = pos;
        text.data[pos] = '\0';
        return false;
    }
    const int tail = text.length - pos - old_count;
    const int kept_tail = tail < text.max_length - pos - count ? tail : text.max_length - pos - count;
    std::memmove(text.data + pos + count, text.data + pos + old_count, static_cast<size_t>(kept_tail));
    std::memcpy(text.data + pos, bytes, static_cast<size_t>(count));
    text.length = pos + count + kept_tail;
    text.data[text.length] = '\0';
    return true;
}

bool insert_bytes(text_buffer &text, int pos, const char *bytes, int count) {
    return replace_bytes(text, pos, 0, bytes, count);
}

int encode_utf8(int32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one well-formed UTF-8 character (no overlong forms, surrogates or
// values above U+10FFFF). Returns its length, or 0 when the bytes at s are
// not one.
int decode_strict(const unsigned char *s, int available, int32_t *cp) {
    const unsigned char b0 = s[0];
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    int length = 0;
    int32_t value = 0;
    int32_t minimum = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
        minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        value = b0 & 0x0F;
        minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (length > available) {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (!is_continuation(s[i])) {
            return 0;
        }
        value = (value << 6) | (s[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *cp = value;
    return length;
}

// U+0001 starts espeak-ng's embedded commands even in plain text (a clause
// buffer overflows, and the commands change settings that last into later
// calls); U+0002 after "[" enters its phoneme-mnemonic mode. No control
// character has a meaning in spoken text, so all but tab, line feed and
// carriage return (which separate words and clauses) become spaces, C1
// controls and DEL included.
bool is_control(int32_t cp) {
    return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || (cp >= 0x7F && cp <= 0x9F);
}

// Mixed scripts. For a word in another script espeak-ng switches to a second
// language; when that one cannot read a character either, it names it in a
// third (the name of a lone letter's alphabet, or "letter" and the code
// point's digits) and in doing so frees the second language while it is
// still reading from it. The characters below do that in at least one of
// en-us, de, fr, es and ru (each measured with a fresh espeak-ng under
// valgrind or AddressSanitizer, or found by the fuzzer): archaic Greek
// letters, Greek symbols and unassigned slots, the digits and rare signs of
// several Indic scripts and Sinhala, and archaic Hangul jamo. Where Unicode
// has an ordinary equivalent that the second language reads, the character
// becomes that (ϖ is π, ১ is 1, the Greek question mark is ';'); every other
// one becomes a space.
struct unreadable_range {
    int32_t first;
    int32_t last;
    int32_t replacement;  // code point for first, counting up; 0: a space
};

constexpr unreadable_range UNREADABLE[] = {
    {0x0370, 0x0379, 0},      {0x037A, 0x037D, 0},      {0x037E, 0x037E, ';'},    {0x037F, 0x0387, 0},
    {0x038B, 0x038B, 0},      {0x038D, 0x038D, 0},      {0x03A2, 0x03A2, 0},      {0x03CF, 0x03CF, 0},
    {0x03D0, 0x03D0, 0x03B2}, {0x03D1, 0x03D1, 0x03B8}, {0x03D2, 0x03D2, 0x03A5}, {0x03D3, 0x03D4, 0},
    {0x03D5, 0x03D5, 0x03C6}, {0x03D6, 0x03D6, 0x03C0}, {0x03D7, 0x03EF, 0},      {0x03F0, 0x03F0, 0x03BA},
    {0x03F1, 0x03F1, 0x03C1}, {0x03F2, 0x03F2, 0x03C2}, {0x03F3, 0x03F3, 0},      {0x03F4, 0x03F4, 0x0398},
    {0x03F5, 0x03F5, 0x03B5}, {0x03F6, 0x03F8, 0},      {0x03F9, 0x03F9, 0x03A3}, {0x03FA, 0x03FF, 0},
    {0x0970, 0x0970, 0},      {0x09E4, 0x09E5, 0},      {0x09E6, 0x09EF, '0'},    {0x09F0, 0x09FF, 0},
    {0x0A64, 0x0A65, 0},      {0x0A66, 0x0A6F, '0'},    {0x0A76, 0x0A7F, 0},      {0x0AE4, 0x0AE5, 0},
    {0x0AE6, 0x0AEF, '0'},    {0x0AF0, 0x0AFF, 0},      {0x0B80, 0x0B80, 0},      {0x0B84, 0x0B84, 0},
    {0x0B8B, 0x0B8D, 0},      {0x0B91, 0x0B91, 0},      {0x0B96, 0x0B98, 0},      {0x0B9B, 0x0B9B, 0},
    {0x0B9D, 0x0B9D, 0},      {0x0BA0, 0x0BA2, 0},      {0x0BA5, 0x0BA7, 0},      {0x0BAB, 0x0BAD, 0},
    {0x0BBA, 0x0BBD, 0},      {0x0BC3, 0x0BC5, 0},      {0x0BC9, 0x0BC9, 0},      {0x0BCE, 0x0BCF, 0},
    {0x0BD1, 0x0BD6, 0},      {0x0BD8, 0x0BE5, 0},      {0x0BE6, 0x0BEF, '0'},    {0x0BF0, 0x0BFF, 0},
    {0x0C80, 0x0C80, 0},      {0x0C84, 0x0C84, 0},      {0x0CC5, 0x0CC5, 0},      {0x0CCE, 0x0CD4, 0},
    {0x0CE4, 0x0CE5, 0},      {0x0CE6, 0x0CEF, '0'},    {0x0CF0, 0x0CFF, 0},      {0x0D00, 0x0D01, 0},
    {0x0D04, 0x0D04, 0},      {0x0D0D, 0x0D0D, 0},      {0x0D45, 0x0D45, 0},      {0x0D49, 0x0D49, 0},
    {0x0D4F, 0x0D56, 0},      {0x0D58, 0x0D5F, 0},      {0x0D62, 0x0D65, 0},      {0x0D66, 0x0D6F, '0'},
    {0x0D70, 0x0D7F, 0},      {0x0DC7, 0x0DC9, 0},      {0x0DCB, 0x0DCE, 0},      {0x0DD5, 0x0DD5, 0},
    {0x0DD7, 0x0DD7, 0},      {0x0DE0, 0x0DE5, 0},      {0x0DE6, 0x0DEF, '0'},    {0x0DF0, 0x0DF1, 0},
    {0x0DF5, 0x0DFF, 0},      {0x10C6, 0x10CF, 0},      {0x10FB, 0x10FB, 0},      {0x1180, 0x11A7, 0},
    {0x11C3, 0x11FF, 0},
};

const unreadable_range *find_unreadable(int32_t cp) {
    if (cp < UNREADABLE[0].first) {
        return nullptr;
    }
    for (const unreadable_range &range : UNREADABLE) {
        if (cp >= range.first && cp <= range.last) {
            return &range;
        }
    }
    return nullptr;
}

// A letter of these scripts in a voice of another language is read by the
// script's own language, which spells what it cannot read as a word: a lone
// Indic letter, any Armenian or Georgian word without vowels ("ԳԳ", "ბბ").
// The voice names the alphabet while spelling, in English where it has no
// name of its own (Armenian in de, fr and ru; Georgian in es, fr and ru;
// Bengali, Gurmukhi, Gujarati, Tamil, Kannada, Malayalam and Sinhala in most
// of the five), and that frees the language under the reader. So unless the
// voice speaks the script's language, a lone letter of an Indic script (one
// with no character of its block beside it) becomes a space, and so does
// every Armenian and Georgian letter, since which of their words get spelled
// cannot be told from the text.
struct foreign_script {
    int32_t first;
    int32_t last;
    const char *languages[2];
    bool every_letter;
};

constexpr foreign_script FOREIGN_SCRIPTS[] = {
    {0x0531, 0x058F, {"hy", "hyw"}, true}, {0x10A0, 0x10FF, {"ka", "ka"}, true},  {0x1C90, 0x1CBF, {"ka", "ka"}, true},
    {0x2D00, 0x2D2F, {"ka", "ka"}, true},  {0x0980, 0x09FF, {"bn", "as"}, false}, {0x0A00, 0x0A7F, {"pa", "pa"}, false},
    {0x0A80, 0x0AFF, {"gu", "gu"}, false}, {0x0B80, 0x0BFF, {"ta", "ta"}, false}, {0x0C80, 0x0CFF, {"kn", "kn"}, false},
    {0x0D00, 0x0D7F, {"ml", "ml"}, false}, {0x0D80, 0x0DFF, {"si", "si"}, false},
};

const foreign_script *find_foreign_script(int32_t cp) {
    for (const foreign_script &script : FOREIGN_SCRIPTS) {
        if (cp >= script.first && cp <= script.last) {
            return &script;
        }
    }
    return nullptr;
}

// Is the language of the espeak-ng voice name ("hy", "hyw-x", "ka+f2")
// language?
bool is_voice_language(const char *voice, const char *language) {
    if (voice == nullptr) {
        return false;
    }
    const size_t length = std::strcspn(voice, "-+");
    return std::strlen(language) == length && strncasecmp(voice, language, length) == 0;
}

// Is it one of the script's languages?
bool voice_speaks(const char *voice, const foreign_script &script) {
    for (const char *language : script.languages) {
        if (is_voice_language(voice, language)) {
            return true;
        }
    }
    return false;
}

bool is_space(int32_t cp) { return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == '\v' || cp == '\f'; }

bool is_ascii_alnum(int32_t cp) {
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
}

bool is_digit(int32_t cp) { return cp >= '0' && cp <= '9'; }

bool is_combining_mark(int32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE20 && cp <= 0xFE2F);
}

// Spaces of Unicode that separate words in print but are no space to
// espeak-ng.
bool is_wide_space(int32_t cp) {
    return cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Non-ASCII punctuation, symbols, emoji and invisible format characters.
// espeak-ng speaks a symbol by name, and when it touches another punctuation
// character or symbol ("⚠⚠", "(⚠", "©®") the name is copied into a 40-byte
// buffer without a limit (overflows in ru, and with emoji in de, es and fr).
bool is_symbol(int32_t cp) {
    return (cp >= 0xA1 && cp <= 0xBF) || cp == 0xD7 || cp == 0xF7 || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2010 && cp <= 0x2BFF && cp != 0x202F && cp != 0x205F) || (cp >= 0x2E00 && cp <= 0x2E7F) ||
           (cp >= 0x3001 && cp <= 0x303F) || (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
           (cp >= 0xFE10 && cp <= 0xFE1F) || (cp >= 0xFE30 && cp <= 0xFE6F) || (cp >= 0xFF01 && cp <= 0xFF0F) ||
           (cp >= 0xFF1A && cp <= 0xFF20) || (cp >= 0xFF3B && cp <= 0xFF40) || (cp >= 0xFF5B && cp <= 0xFF65) ||
           (cp >= 0xFFF0 && cp <= 0xFFFF) || (cp >= 0x1F000 && cp <= 0x1FAFF) || cp >= 0xF0000;
}

// Punctuation in the wide sense: neither a space nor part of a word.
bool is_punctuation(int32_t cp) {
    if (cp < 0x80) {
        return !is_space(cp) && !is_ascii_alnum(cp);
    }
    return is_symbol(cp) || is_wide_space(cp);
}

bool ends_clause(int32_t punctuation) {
    return punctuation == ',' || punctuation == ';' || punctuation == ':' || punctuation == '!' || punctuation == '?';
}

// A word with Greek letters is read in Greek by every voice but English and
// Greek ones, and Greek then names whatever else is in the word in a third
// language (de, fr, es, ru), freeing the Greek translator under the reader:
// an IPA or modifier letter, a presentation form, a letter of a script
// espeak-ng has no language for, even a digit and an apostrophe ("əψ",
// "ﺺρ", "ʻ.θ", "3'Π"). In those voices a space parts every Greek letter from
// anything beside it that is not Greek; combining marks stay with their
// letter. English reads Greek letters itself.
bool is_greek(int32_t cp) { return (cp >= 0x0370 && cp <= 0x03FF) || (cp >= 0x1F00 && cp <= 0x1FFF); }

bool reads_greek_in_greek(const char *voice) {
    return !is_voice_language(voice, "en") && !is_voice_language(voice, "el") && !is_voice_language(voice, "grc");
}

bool greek_boundary(int32_t prev, int32_t cp) {
    const bool prev_other = !is_space(prev) && !is_greek(prev) && !is_combining_mark(prev);
    const bool cp_other = !is_space(cp) && !is_greek(cp) && !is_combining_mark(cp);
    return (is_greek(cp) && prev_other) || (is_greek(prev) && cp_other);
}

// A letter that only another language has (ż, ϖ) makes espeak-ng read the
// whole word in that language, which then names any letter it cannot read
// in a third one and frees itself doing so ("ȼż": Polish, then the German
// name of ȼ). Letters outside the alphabets of the languages espeak-ng
// speaks (the rarer letters of Latin Extended-B and the IPA, phonetic
// extensions, modifier letters, letterlike and full-width forms,
// presentation forms, mathematical letters) are therefore set apart from
// whatever touches them. Letters of Latin Extended-B that languages use
// (Vietnamese ơ ư, the Croatian digraphs, pinyin tones, Romanian ș ț, ə ɛ ɔ)
// are not.
bool is_unusual_letter(int32_t cp) {
    if (cp < 0x0180) {
        return false;
    }
    if (cp <= 0x02FF) {
        const bool used = (cp >= 0x01A0 && cp <= 0x01B0) || (cp >= 0x01C4 && cp <= 0x01DD) ||
                          (cp >= 0x0218 && cp <= 0x021B) || cp == 0x018F || cp == 0x0254 || cp == 0x0259 ||
                          cp == 0x025B;
        return !used;
    }
    return (cp >= 0x1D00 && cp <= 0x1DBF) || (cp >= 0x2C60 && cp <= 0x2C7F) || (cp >= 0xA720 && cp <= 0xA7FF) ||
           (cp >= 0xAB30 && cp <= 0xAB6F) || (cp >= 0xFB00 && cp <= 0xFB4F) || (cp >= 0xFB50 && cp <= 0xFDFF) ||
           (cp >= 0xFE70 && cp <= 0xFEFF) || (cp >= 0xFF21 && cp <= 0xFF3A) || (cp >= 0xFF41 && cp <= 0xFF5A) ||
           (cp >= 0x1D400 && cp <= 0x1D7FF);
}

bool unusual_letter_touches(int32_t prev, int32_t cp) {
    return (is_unusual_letter(cp) && !is_space(prev) && !is_combining_mark(cp)) ||
           (is_unusual_letter(prev) && !is_space(cp) && !is_combining_mark(cp));
}

bool is_word_start(int32_t prev, int32_t cp) {
    return !is_space(cp) && (is_space(prev) || (!is_punctuation(cp) && is_punctuation(prev)));
}

class guard {
public:
    guard(text_buffer &text, const char *voice)
        : text_(text), voice_(voice), greek_in_greek_(reads_greek_in_greek(voice)) {}

    void run() {
        int pos = 0;
        while (pos < text_.length) {
            auto *bytes = reinterpret_cast<unsigned char *>(text_.data + pos);
            int32_t cp = 0;
            int length = decode_strict(bytes, text_.length - pos, &cp);
            // In automatic mode espeak-ng reads the rest of the text in the
            // voice's 8-bit codepage after the first invalid sequence, where
            // every byte is a character and the byte limits above no longer
            // hold. Each byte that is not part of a valid character becomes a
            // space.
            if (length == 0) {
                bytes[0] = ' ';
                cp = ' ';
                length = 1;
            } else if (is_control(cp)) {
                std::memset(bytes, ' ', static_cast<size_t>(length));
                cp = ' ';
            } else if (!make_readable(pos, &cp, &length)) {
                break;
            }
            const int inserted = insertion_before(pos, cp);
            if (inserted < 0) {
                break;
            }
            if (inserted > 0) {
                pos += inserted;
                continue;
            }
            const bool chain_full = keep(pos, cp, length);
            pos += length;
            if (chain_full) {
                const int broken = insert_clause_break(pos);
                if (broken < 0) {
                    break;
                }
                pos += broken;
            }
        }
        end_with_space();
    }

private:
    // Applies the two mixed-script rules to the character at pos.
    bool make_readable(int pos, int32_t *cp, int *length) {
        if (const unreadable_range *range = find_unreadable(*cp)) {
            char replacement[4] = {' ', ' ', ' ', ' '};
            const int count =
                range->replacement == 0 ? *length : encode_utf8(range->replacement + (*cp - range->first), replacement);
            if (!replace_bytes(text_, pos, *length, replacement, count)) {
                return false;
            }
            *cp = range->replacement == 0 ? ' ' : range->replacement + (*cp - range->first);
            *length = range->replacement == 0 ? 1 : count;
            return true;
        }
        if (const foreign_script *script = find_foreign_script(*cp)) {
            const bool lone = find_foreign_script(prev_) != script && !script_follows(pos + *length, script);
            if ((script->every_letter || lone) && !voice_speaks(voice_, *script)) {
                std::memset(text_.data + pos, ' ', static_cast<size_t>(*length));
                *cp = ' ';
                *length = 1;
            }
        }
        return true;
    }

    bool script_follows(int pos, const foreign_script *script) const {
        int32_t next = 0;
        const int length = pos < text_.length ? decode_strict(reinterpret_cast<const unsigned char *>(text_.data + pos),
                                                              text_.length - pos, &next)
                                              : 0;
        return length > 0 && find_foreign_script(next) == script;
    }

    // Applies the rules that insert in front of the character at pos. Returns
    // the number of bytes inserted (the character is then looked at again),
    // 0 when nothing was inserted, or -1 when the text was cut at pos (it then
    // still ends with a space).
    int insertion_before(int pos, int32_t cp) {
        if (is_space(cp)) {
            return 0;
        }
        if ((is_word_start(prev_, cp) && clause_words_ + 1 > MAX_CLAUSE_WORDS) || number_too_long(cp)) {
            return insert_clause_break(pos);
        }
        // Symbols touching other punctuation are parted by a space.
        if (is_punctuation(cp) && is_punctuation(prev_) && (is_symbol(cp) || is_symbol(prev_)) && !is_wide_space(cp) &&
            !is_wide_space(prev_)) {
            return insert_space(pos);
        }
        // A dotted chain joins its elements and the next word into one word,
        // spaces or not ("Ⅿ. θ"), so Greek and anything else meet there
        // only across a clause break.
        if (greek_in_greek_ && chain_open_ && is_greek(cp) != element_greek_) {
            return insert_clause_break(pos);
        }
        if ((greek_in_greek_ && greek_boundary(prev_, cp)) || unusual_letter_touches(prev_, cp)) {
            return insert_space(pos);
        }
        if (run_bytes_ + utf8_length(cp) > MAX_WORD_BYTES) {
            return insert_space(pos);
        }
        return 0;
    }

    // Would cp make the number that ends at the previous character too long?
    bool number_too_long(int32_t cp) const {
        if (number_chars_ == 0) {
            return false;
        }
        if (is_digit(cp)) {
            return number_chars_ + pending_group_space_ + 1 > MAX_NUMBER_CHARS ||
                   (fraction_digits_ < 0 && integer_digits_ + 1 > MAX_INTEGER_DIGITS) ||
                   fraction_digits_ + 1 > MAX_FRACTION_DIGITS;
        }
        return (cp == '.' || cp == ',') && is_digit(prev_) && number_chars_ + 1 > MAX_NUMBER_CHARS;
    }

    int insert_clause_break(int pos) {
        if (!insert_bytes(text_, pos, CLAUSE_BREAK, CLAUSE_BREAK_BYTES)) {
            return -1;
        }
        clause_words_ = 0;
        run_bytes_ = 0;
        end_number();
        chain_elements_ = 0;
        chain_open_ = false;
        piece_cps_ = 0;
        last_piece_cps_ = 0;
        prev_ = '\n';
        return CLAUSE_BREAK_BYTES;
    }

    int insert_space(int pos) {
        if (!insert_bytes(text_, pos, " ", 1)) {
            return -1;
        }
        keep(pos, ' ', 1);
        return 1;
    }

    // espeak-ng looks past the end of a text that ends in ".." (it reads
    // beyond the NUL); a text that ends in a space gives it nothing to look
    // for. The space is appended, or replaces the last character when the
    // copy is full.
    void end_with_space() {
        if (text_.length == 0 || is_space(static_cast<unsigned char>(text_.data[text_.length - 1]))) {
            return;
        }
        if (text_.length == text_.max_length) {
            int last = text_.length - 1;
            while (last > 0 && is_continuation(static_cast<unsigned char>(text_.data[last]))) {
                --last;
            }
            text_.length = last;
        }
        text_.data[text_.length++] = ' ';
        text_.data[text_.length] = '\0';
    }

    void end_number() {
        number_chars_ = 0;
        integer_digits_ = 0;
        fraction_digits_ = -1;
        pending_group_space_ = 0;
    }

    static int utf8_length(int32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

    // Updates the state for the character cp (length bytes at pos), which is
    // kept. Returns true when it is the dot that completes the longest chain
    // allowed.
    bool keep(int pos, int32_t cp, int length) {
        track_clause(pos, cp);
        track_number(pos, cp);
        const bool chain_full = track_chain(cp);
        run_bytes_ = is_space(cp) ? 0 : run_bytes_ + length;
        prev_ = cp;
        return chain_full;
    }

    void track_clause(int pos, int32_t cp) {
        if (is_word_start(prev_, cp)) {
            ++clause_words_;
        } else if (is_space(cp)) {
            if (ends_clause(prev_) || (cp == '\n' && (prev_ == '.' || prev_ == '\n'))) {
                clause_words_ = 0;
            } else if (prev_ == '.' && clause_words_ >= SOFT_CLAUSE_WORDS) {
                text_.data[pos] = '\n';
                clause_words_ = 0;
            }
        }
    }

    // A space followed by exactly three digits may separate thousands.
    bool three_digit_group_at(int pos) const {
        int digits = 0;
        while (pos + digits < text_.length && is_digit(static_cast<unsigned char>(text_.data[pos + digits]))) {
            ++digits;
        }
        return digits == 3;
    }

    void track_number(int pos, int32_t cp) {
        if (is_digit(cp)) {
            if (number_chars_ == 0) {
                number_chars_ = 1;
                integer_digits_ = 1;
                return;
            }
            number_chars_ += pending_group_space_ + 1;
            pending_group_space_ = 0;
            if (fraction_digits_ >= 0) {
                ++fraction_digits_;
            } else {
                ++integer_digits_;
            }
        } else if (number_chars_ > 0 && is_digit(prev_) && (cp == '.' || cp == ',')) {
            ++number_chars_;
            fraction_digits_ = 0;
        } else if (number_chars_ > 0 && is_digit(prev_) && cp == ' ' && three_digit_group_at(pos + 1)) {
            pending_group_space_ = 1;
        } else {
            end_number();
        }
    }

    // Pieces are the runs between spaces and dots. A dot after a piece of
    // one character (with its combining marks), with at most spaces between,
    // completes an element of a chain; the chain goes on when the next piece
    // starts after that dot with at most spaces between.
    bool track_chain(int32_t cp) {
        if (cp == '.') {
            const int element = piece_cps_ > 0 ? piece_cps_ : (gap_only_spaces_ ? last_piece_cps_ : 0);
            if (element == 1) {
                chain_elements_ = (piece_continues_chain_ ? chain_elements_ : 0) + 1;
                chain_open_ = true;
                element_greek_ = piece_cps_ > 0 ? piece_greek_ : last_piece_greek_;
            } else {
                chain_elements_ = 0;
                chain_open_ = false;
            }
            piece_cps_ = 0;
            last_piece_cps_ = 0;
            gap_only_spaces_ = false;
            return chain_elements_ >= MAX_CHAIN_ELEMENTS;
        }
        if (is_space(cp)) {
            if (piece_cps_ > 0) {
                last_piece_cps_ = piece_cps_;
                last_piece_greek_ = piece_greek_;
                piece_cps_ = 0;
                gap_only_spaces_ = true;
            }
            return false;
        }
        if (is_combining_mark(cp) && piece_cps_ > 0) {
            return false;
        }
        if (piece_cps_ == 0) {
            piece_continues_chain_ = chain_open_;
            piece_greek_ = is_greek(cp);
            chain_open_ = false;
            last_piece_cps_ = 0;
            gap_only_spaces_ = false;
        }
        ++piece_cps_;
        return false;
    }

    text_buffer &text_;
    const char *voice_;
    bool greek_in_greek_;
    int32_t prev_ = ' ';
    int run_bytes_ = 0;
    int clause_words_ = 0;
    int number_chars_ = 0;
    int integer_digits_ = 0;
    int fraction_digits_ = -1;
    int pending_group_space_ = 0;
    int chain_elements_ = 0;
    bool chain_open_ = false;
    bool piece_continues_chain_ = false;
    bool piece_greek_ = false;
    bool last_piece_greek_ = false;
    bool element_greek_ = false;
    int piece_cps_ = 0;
    int last_piece_cps_ = 0;
    bool gap_only_spaces_ = false;
};

}  // namespace

int guard_espeak_text(char *text, int length, int capacity, const char *voice_name) {
    text_buffer buffer{text, length, capacity - 1};
    guard g(buffer, voice_name);
    g.run();
    return buffer.length;
}

}  // namespace velto
