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
// One forward pass over the characters. Each one is first made readable
// (REWRITES), then the rules (RULES) are asked in order whether something
// goes in front of it; the trackers then observe it, and the rules are asked
// whether something follows it. A tracker owns one count over the text (the
// word run, the clause's words, the number, the dotted chain) and every
// clause break the guard inserts resets them all. An insertion moves the rest
// of the copy along, and whatever that pushes past the last byte of the copy
// is dropped.

#include <strings.h>

#include <array>
#include <cstring>
#include <iterator>
#include <tuple>
#include <utility>

#include "phonemize_internal.h"
#include "utf8.h"

namespace velto {
namespace {

struct code_range {
    int32_t first;
    int32_t last;
};

// A character class: sorted, inclusive ranges of code points.
template <size_t N>
constexpr bool in_class(const code_range (&ranges)[N], int32_t cp) {
    if (cp < ranges[0].first || cp > ranges[N - 1].last) {
        return false;
    }
    for (const code_range &range : ranges) {
        if (cp < range.first) {
            return false;
        }
        if (cp <= range.last) {
            return true;
        }
    }
    return false;
}

// Lookups stop at the first range past the code point, so every table of
// ranges must be sorted and free of overlaps.
template <class range, size_t N>
constexpr bool ascending(const range (&ranges)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (ranges[i].first > ranges[i].last || (i > 0 && ranges[i - 1].last >= ranges[i].first)) {
            return false;
        }
    }
    return true;
}

// The spaces espeak-ng separates words and clauses by.
constexpr code_range SPACES[] = {{'\t', '\r'}, {' ', ' '}};

// ASCII that is neither a space nor a letter or digit.
constexpr code_range ASCII_PUNCTUATION[] = {{0x00, 0x08}, {0x0E, 0x1F}, {'!', '/'},
                                            {':', '@'},   {'[', '`'},   {'{', 0x7F}};

constexpr code_range DIGITS[] = {{'0', '9'}};

// The punctuation that ends a clause in espeak-ng wherever it stands.
constexpr code_range CLAUSE_ENDS[] = {{'!', '!'}, {',', ','}, {':', ';'}, {'?', '?'}};

// U+0001 starts espeak-ng's embedded commands even in plain text (a clause
// buffer overflows, and the commands change settings that last into later
// calls); U+0002 after "[" enters its phoneme-mnemonic mode. No control
// character has a meaning in spoken text, so all but tab, line feed and
// carriage return (which separate words and clauses) become spaces, C1
// controls and DEL included.
constexpr code_range CONTROLS[] = {{0x00, 0x08}, {0x0B, 0x0C}, {0x0E, 0x1F}, {0x7F, 0x9F}};

constexpr code_range COMBINING_MARKS[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F},
};

// Spaces of Unicode that separate words in print but are no space to
// espeak-ng.
constexpr code_range WIDE_SPACES[] = {
    {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

// Non-ASCII punctuation, symbols, emoji and invisible format characters (the
// wide spaces U+202F and U+205F among them excepted).
constexpr code_range SYMBOLS[] = {
    {0x00A1, 0x00BF}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7}, {0x200B, 0x200F},   {0x2010, 0x202E},
    {0x2030, 0x205E}, {0x2060, 0x2BFF}, {0x2E00, 0x2E7F}, {0x3001, 0x303F},   {0xE000, 0xF8FF},
    {0xFE00, 0xFE0F}, {0xFE10, 0xFE1F}, {0xFE30, 0xFE6F}, {0xFF01, 0xFF0F},   {0xFF1A, 0xFF20},
    {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0xFFF0, 0xFFFF}, {0x1F000, 0x1FAFF}, {0xF0000, 0x10FFFF},
};

constexpr code_range GREEK[] = {{0x0370, 0x03FF}, {0x1F00, 0x1FFF}};

// Letters outside the alphabets of the languages espeak-ng speaks: the rarer
// letters of Latin Extended-B and the IPA, phonetic extensions, modifier
// letters, letterlike and full-width forms, presentation forms, mathematical
// letters.
constexpr code_range UNUSUAL_LETTER_BLOCKS[] = {
    {0x0180, 0x02FF}, {0x1D00, 0x1DBF}, {0x2C60, 0x2C7F}, {0xA720, 0xA7FF}, {0xAB30, 0xAB6F},   {0xFB00, 0xFB4F},
    {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0x1D400, 0x1D7FF},
};

// The letters of those blocks that languages use: Vietnamese ơ ư, the
// Croatian digraphs, pinyin tones, Romanian ș ț, ə ɛ ɔ.
constexpr code_range USED_LETTERS[] = {
    {0x018F, 0x018F}, {0x01A0, 0x01B0}, {0x01C4, 0x01DD}, {0x0218, 0x021B},
    {0x0254, 0x0254}, {0x0259, 0x0259}, {0x025B, 0x025B},
};

static_assert(ascending(SPACES) && ascending(ASCII_PUNCTUATION) && ascending(DIGITS) && ascending(CLAUSE_ENDS) &&
              ascending(CONTROLS) && ascending(COMBINING_MARKS) && ascending(WIDE_SPACES) && ascending(SYMBOLS) &&
              ascending(GREEK) && ascending(UNUSUAL_LETTER_BLOCKS) && ascending(USED_LETTERS));

bool is_space(int32_t cp) { return in_class(SPACES, cp); }

bool is_digit(int32_t cp) { return in_class(DIGITS, cp); }

// What the rules and trackers ask about a character, looked up once.
struct traits {
    bool space = false;
    bool digit = false;
    bool punctuation = false;  // in the wide sense: neither a space nor part of a word
    bool symbol = false;
    bool wide_space = false;
    bool greek = false;
    bool combining_mark = false;
    bool unusual_letter = false;
};

constexpr traits look_up_traits(int32_t cp) {
    traits is;
    is.space = in_class(SPACES, cp);
    is.digit = in_class(DIGITS, cp);
    is.symbol = in_class(SYMBOLS, cp);
    is.wide_space = in_class(WIDE_SPACES, cp);
    is.punctuation = cp < 0x80 ? in_class(ASCII_PUNCTUATION, cp) : is.symbol || is.wide_space;
    is.greek = in_class(GREEK, cp);
    is.combining_mark = in_class(COMBINING_MARKS, cp);
    is.unusual_letter = in_class(UNUSUAL_LETTER_BLOCKS, cp) && !in_class(USED_LETTERS, cp);
    return is;
}

// Most characters are Latin-1; their traits come from a table made of the
// classes above.
constexpr auto LATIN1_TRAITS = [] {
    std::array<traits, 256> table{};
    for (int32_t cp = 0; cp < static_cast<int32_t>(table.size()); ++cp) {
        table[static_cast<size_t>(cp)] = look_up_traits(cp);
    }
    return table;
}();

traits traits_of(int32_t cp) {
    return static_cast<uint32_t>(cp) < LATIN1_TRAITS.size() ? LATIN1_TRAITS[static_cast<size_t>(cp)]
                                                            : look_up_traits(cp);
}

bool is_word_start(traits prev, traits cp) {
    return !cp.space && (prev.space || (!cp.punctuation && prev.punctuation));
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

static_assert(ascending(UNREADABLE));

const unreadable_range *find_unreadable(int32_t cp) {
    if (cp > std::end(UNREADABLE)[-1].last) {
        return nullptr;
    }
    for (const unreadable_range &range : UNREADABLE) {
        if (cp < range.first) {
            return nullptr;
        }
        if (cp <= range.last) {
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
    {0x0531, 0x058F, {"hy", "hyw"}, true}, {0x0980, 0x09FF, {"bn", "as"}, false}, {0x0A00, 0x0A7F, {"pa", "pa"}, false},
    {0x0A80, 0x0AFF, {"gu", "gu"}, false}, {0x0B80, 0x0BFF, {"ta", "ta"}, false}, {0x0C80, 0x0CFF, {"kn", "kn"}, false},
    {0x0D00, 0x0D7F, {"ml", "ml"}, false}, {0x0D80, 0x0DFF, {"si", "si"}, false}, {0x10A0, 0x10FF, {"ka", "ka"}, true},
    {0x1C90, 0x1CBF, {"ka", "ka"}, true},  {0x2D00, 0x2D2F, {"ka", "ka"}, true},
};

static_assert(ascending(FOREIGN_SCRIPTS));

const foreign_script *find_foreign_script(int32_t cp) {
    for (const foreign_script &script : FOREIGN_SCRIPTS) {
        if (cp < script.first) {
            return nullptr;
        }
        if (cp <= script.last) {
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

// English and Greek voices read Greek letters themselves; every other voice
// reads a word with Greek letters in Greek.
bool reads_greek_in_greek(const char *voice) {
    return !is_voice_language(voice, "en") && !is_voice_language(voice, "el") && !is_voice_language(voice, "grc");
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one well-formed UTF-8 character (no overlong forms, surrogates or
// values above U+10FFFF). Returns its length, or 0 when the bytes at s are
// not one. The phonemizer's shared decoder is lenient by design; the guard
// must tell invalid sequences apart.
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

// One character of the text: its code point, its length in bytes and where
// it starts, with the character kept before it, and what each of them is.
struct character {
    int32_t cp;
    int length;
    int pos;
    int32_t prev;
    traits is;
    traits prev_is;
};

// The trackers. Each observes every character the guard keeps (spaces it
// inserts included) and is reset by every clause break it inserts.

// The character kept last; after a clause break, its last byte.
struct previous_character {
    int32_t cp = ' ';
    traits is = traits_of(' ');
    void observe(const character &c, const text_buffer &) {
        cp = c.cp;
        is = c.is;
    }
    void reset() {
        cp = '\n';
        is = traits_of('\n');
    }
};

// The bytes since the last space.
struct word_run {
    int bytes = 0;
    void observe(const character &c, const text_buffer &) { bytes = c.is.space ? 0 : bytes + c.length; }
    void reset() { *this = {}; }
};

// The words of the clause, over-counted: every letter or digit after
// punctuation starts one. Punctuation that ends a clause and a line break
// after a dot or another line break end it.
struct clause_words {
    int words = 0;
    void observe(const character &c, const text_buffer &) {
        if (is_word_start(c.prev_is, c.is)) {
            ++words;
        } else if (c.is.space &&
                   (in_class(CLAUSE_ENDS, c.prev) || (c.cp == '\n' && (c.prev == '.' || c.prev == '\n')))) {
            words = 0;
        }
    }
    void reset() { *this = {}; }
};

// The number that ends at the last character: its characters, its integer
// digits and its fraction digits (-1 before a decimal mark). A space followed
// by exactly three digits may separate thousands, so it is counted (pending)
// only when the next digit comes.
struct number_run {
    int chars = 0;
    int integer_digits = 0;
    int fraction_digits = -1;
    int pending_group_space = 0;

    void observe(const character &c, const text_buffer &text) {
        if (c.is.digit) {
            add_digit();
        } else if (chars > 0 && c.prev_is.digit && (c.cp == '.' || c.cp == ',')) {
            ++chars;
            fraction_digits = 0;
        } else if (chars > 0 && c.prev_is.digit && c.cp == ' ' && three_digits_at(text, c.pos + 1)) {
            pending_group_space = 1;
        } else {
            reset();
        }
    }
    void reset() { *this = {}; }

private:
    void add_digit() {
        if (chars == 0) {
            chars = 1;
            integer_digits = 1;
            return;
        }
        chars += pending_group_space + 1;
        pending_group_space = 0;
        if (fraction_digits >= 0) {
            ++fraction_digits;
        } else {
            ++integer_digits;
        }
    }

    static bool three_digits_at(const text_buffer &text, int pos) {
        int digits = 0;
        while (pos + digits < text.length && is_digit(static_cast<unsigned char>(text.data[pos + digits]))) {
            ++digits;
        }
        return digits == 3;
    }
};

// The dotted chain. Pieces are the runs between spaces and dots. A dot after
// a piece of one character (with its combining marks), with at most spaces
// between, completes an element of a chain; the chain goes on when the next
// piece starts after that dot with at most spaces between. Whether the
// element is Greek is kept for the rule that parts Greek from the rest.
struct dotted_chain {
    int elements = 0;
    bool open = false;
    bool element_greek = false;

    void observe(const character &c, const text_buffer &) {
        if (c.cp == '.') {
            end_element();
        } else if (c.is.space) {
            end_piece();
        } else if (!(c.is.combining_mark && piece_cps_ > 0)) {
            if (piece_cps_ == 0) {
                start_piece(c.is.greek);
            }
            ++piece_cps_;
        }
    }
    void reset() { *this = {}; }

private:
    void end_element() {
        const int element = piece_cps_ > 0 ? piece_cps_ : (gap_only_spaces_ ? last_piece_cps_ : 0);
        if (element == 1) {
            elements = (piece_continues_chain_ ? elements : 0) + 1;
            open = true;
            element_greek = piece_cps_ > 0 ? piece_greek_ : last_piece_greek_;
        } else {
            elements = 0;
            open = false;
        }
        piece_cps_ = 0;
        last_piece_cps_ = 0;
        gap_only_spaces_ = false;
    }

    void end_piece() {
        if (piece_cps_ > 0) {
            last_piece_cps_ = piece_cps_;
            last_piece_greek_ = piece_greek_;
            piece_cps_ = 0;
            gap_only_spaces_ = true;
        }
    }

    void start_piece(bool greek) {
        piece_continues_chain_ = open;
        piece_greek_ = greek;
        open = false;
        last_piece_cps_ = 0;
        gap_only_spaces_ = false;
    }

    int piece_cps_ = 0;
    int last_piece_cps_ = 0;
    bool gap_only_spaces_ = false;
    bool piece_continues_chain_ = false;
    bool piece_greek_ = false;
    bool last_piece_greek_ = false;
};

// Every tracker, in the order they observe a character.
// The hyphens right before the character.
struct hyphen_run {
    int count = 0;
    void observe(const character &c, const text_buffer &) { count = c.cp == '-' ? count + 1 : 0; }
    void reset() { *this = {}; }
};

struct trackers {
    clause_words clause;
    number_run number;
    dotted_chain chain;
    word_run word;
    hyphen_run hyphens;
    previous_character previous;

    auto all() { return std::tie(clause, number, chain, word, hyphens, previous); }
    void observe(const character &c, const text_buffer &text) {
        std::apply([&](auto &...tracker) { (tracker.observe(c, text), ...); }, all());
    }
    void reset() {
        std::apply([](auto &...tracker) { (tracker.reset(), ...); }, all());
    }
};

// What the rules see: the trackers and what the voice reads itself.
struct guard_state {
    trackers track;
    bool greek_in_greek;
};

// The rules. Each row asks one question about a character and says what the
// guard does when the answer is yes; the first row that applies wins, and
// rows of either kind are asked only at their moment:
// - before the character, and never before a space: a space or a clause
//   break goes in front of it, and it is looked at again after them;
// - after the character has been kept: a clause break follows it, or the
//   space it is becomes a line break that ends the clause.
enum class fix { space_before, clause_break_before, clause_break_after, line_break };

struct rule {
    bool (*applies)(const guard_state &state, const character &c, int limit);
    int limit;  // the count the rule keeps espeak-ng under; 0 where it keeps characters apart
    fix action;
};

bool word_passes_clause_limit(const guard_state &state, const character &c, int limit) {
    return is_word_start(c.prev_is, c.is) && state.track.clause.words + 1 > limit;
}

bool integer_passes_limit(const guard_state &state, const character &c, int limit) {
    const number_run &number = state.track.number;
    return number.chars > 0 && c.is.digit && number.fraction_digits < 0 && number.integer_digits + 1 > limit;
}

bool fraction_passes_limit(const guard_state &state, const character &c, int limit) {
    const number_run &number = state.track.number;
    return number.chars > 0 && c.is.digit && number.fraction_digits + 1 > limit;
}

bool number_passes_limit(const guard_state &state, const character &c, int limit) {
    const number_run &number = state.track.number;
    if (number.chars == 0) {
        return false;
    }
    if (c.is.digit) {
        return number.chars + number.pending_group_space + 1 > limit;
    }
    return (c.cp == '.' || c.cp == ',') && c.prev_is.digit && number.chars + 1 > limit;
}

bool symbols_touch(const guard_state &, const character &c, int) {
    return c.is.punctuation && c.prev_is.punctuation && (c.is.symbol || c.prev_is.symbol) && !c.is.wide_space &&
           !c.prev_is.wide_space;
}

bool chain_changes_script(const guard_state &state, const character &c, int) {
    return state.greek_in_greek && state.track.chain.open && c.is.greek != state.track.chain.element_greek;
}

bool greek_touches_other(const guard_state &state, const character &c, int) {
    const auto other = [](traits is) { return !is.space && !is.greek && !is.combining_mark; };
    return state.greek_in_greek && ((c.is.greek && other(c.prev_is)) || (c.prev_is.greek && other(c.is)));
}

bool unusual_letter_touches(const guard_state &, const character &c, int) {
    return (c.is.unusual_letter && !c.prev_is.space && !c.is.combining_mark) ||
           (c.prev_is.unusual_letter && !c.is.space && !c.is.combining_mark);
}

bool indic_letter_after_hyphens(const guard_state &state, const character &c, int limit) {
    return state.track.hyphens.count >= limit && c.cp >= 0x0900 && c.cp <= 0x0DFF;
}

bool word_passes_limit(const guard_state &state, const character &c, int limit) {
    return state.track.word.bytes + c.length > limit;
}

bool sentence_passes_limit(const guard_state &state, const character &c, int limit) {
    return c.is.space && c.prev == '.' && state.track.clause.words >= limit;
}

bool chain_passes_limit(const guard_state &state, const character &c, int limit) {
    return c.cp == '.' && state.track.chain.elements >= limit;
}

constexpr rule RULES[] = {
    // A clause keeps at most 300 words, and a dotted chain or a multi-word
    // dictionary entry near the end of that table reads and writes past it.
    // The clause tracker over-counts espeak-ng's words, so the clause is
    // broken well before the table can fill: before the word that would pass
    // 150 words, and (below) at the next ". " once it has 100.
    {word_passes_clause_limit, 150, fix::clause_break_before},
    // espeak-ng reads numbers into a 150-byte buffer and writes the words of
    // long fractions into a 200-byte one: more than about 32 integer digits
    // over-read it, long fractions overflow in some voices (ru after 25
    // digits). Some voices also join digit groups separated by single spaces
    // ("1 000 000"), so a space does not end a number; a clause break does.
    {integer_passes_limit, 32, fix::clause_break_before},
    {fraction_passes_limit, 16, fix::clause_break_before},
    {number_passes_limit, 48, fix::clause_break_before},
    // espeak-ng speaks a symbol by name, and when it touches another
    // punctuation character or symbol ("⚠⚠", "(⚠", "©®") the name is copied
    // into a 40-byte buffer without a limit (overflows in ru, and with emoji
    // in de, es and fr).
    {symbols_touch, 0, fix::space_before},
    // A word with Greek letters is read in Greek by every voice but English
    // and Greek ones, and Greek then names whatever else is in the word in a
    // third language (de, fr, es, ru), freeing the Greek translator under the
    // reader: an IPA or modifier letter, a presentation form, a letter of a
    // script espeak-ng has no language for, even a digit and an apostrophe
    // ("əψ", "ﺺρ", "ʻ.θ", "3'Π"). A dotted chain joins its elements and the
    // next word into one word, spaces or not ("Ⅿ. θ"), so there Greek and
    // anything else meet only across a clause break; elsewhere a space parts
    // every Greek letter from anything beside it that is not Greek, and
    // combining marks stay with their letter.
    {chain_changes_script, 0, fix::clause_break_before},
    {greek_touches_other, 0, fix::space_before},
    // A letter that only another language has (ż, ϖ) makes espeak-ng read the
    // whole word in that language, which then names any letter it cannot
    // read in a third one and frees itself doing so ("ȼż": Polish, then the
    // German name of ȼ). Letters no language uses are set apart from
    // whatever touches them.
    {unusual_letter_touches, 0, fix::space_before},
    // A dash of hyphens right before a word in an Indic script ("Hello.
    // ---नमस्ते", "---নমস্কার") ends espeak-ng with a segmentation fault in
    // en-us, de, cmn, ar and more; with a space between them it reads both.
    {indic_letter_after_hyphens, 2, fix::space_before},
    // A word espeak-ng translates is copied with its phonemes, suffixes and
    // prefixes into buffers of 160 and 200 bytes ("s" + "'s" x 67, "walk" +
    // "edly" x 40 overflow them). Runs of at most 100 bytes without a space
    // stay in bounds, so a longer run gets a space after each 100 bytes.
    {word_passes_limit, 100, fix::space_before},
    // The clause of 100 words ends at its next ". " (espeak-ng ends a clause
    // there in ordinary text anyway, so ".\n" changes nothing).
    {sentence_passes_limit, 100, fix::line_break},
    // A single character followed by "." or " . " is taken for an
    // abbreviation and merged with the following elements and the next word
    // into one word of at most 160 bytes, with no limit on the length of the
    // chain ("a . " x 85). Chains of at most 8 elements stay in bounds; after
    // the 8th element's dot the chain is ended with a clause break.
    {chain_passes_limit, 8, fix::clause_break_after},
};

// Asks each row of a constant table in order until ask returns true; the
// table is walked at compile time, so each row's function is called directly.
template <const auto &table, class Ask, size_t... row>
constexpr bool any_row(Ask &&ask, std::index_sequence<row...>) {
    return (ask(table[row]) || ...);
}

template <const auto &table, class Ask>
constexpr bool any_row(Ask &&ask) {
    return any_row<table>(ask, std::make_index_sequence<std::size(table)>());
}

constexpr bool is_before(fix action) { return action == fix::space_before || action == fix::clause_break_before; }

// Rewrites of a character espeak-ng must not read, tried in order before any
// rule looks at it; the first that applies wins.
enum class rewritten { no, yes, text_cut };

rewritten control_to_space(text_buffer &text, const char *, character &c) {
    if (!in_class(CONTROLS, c.cp)) {
        return rewritten::no;
    }
    std::memset(text.data + c.pos, ' ', static_cast<size_t>(c.length));
    c.cp = ' ';
    return rewritten::yes;
}

rewritten unreadable_to_equivalent(text_buffer &text, const char *, character &c) {
    const unreadable_range *range = find_unreadable(c.cp);
    if (range == nullptr) {
        return rewritten::no;
    }
    char replacement[4] = {' ', ' ', ' ', ' '};
    const int32_t equivalent = range->replacement == 0 ? ' ' : range->replacement + (c.cp - range->first);
    const int count = range->replacement == 0 ? c.length
                                              : encode_utf8(static_cast<uint32_t>(equivalent),
                                                            reinterpret_cast<unsigned char *>(replacement));
    if (!replace_bytes(text, c.pos, c.length, replacement, count)) {
        return rewritten::text_cut;
    }
    c.cp = equivalent;
    c.length = range->replacement == 0 ? 1 : count;
    return rewritten::yes;
}

bool script_follows(const text_buffer &text, int pos, const foreign_script *script) {
    int32_t next = 0;
    const int length = pos < text.length ? decode_strict(reinterpret_cast<const unsigned char *>(text.data + pos),
                                                         text.length - pos, &next)
                                         : 0;
    return length > 0 && find_foreign_script(next) == script;
}

rewritten foreign_letter_to_space(text_buffer &text, const char *voice, character &c) {
    const foreign_script *script = find_foreign_script(c.cp);
    if (script == nullptr) {
        return rewritten::no;
    }
    const bool lone = find_foreign_script(c.prev) != script && !script_follows(text, c.pos + c.length, script);
    if ((script->every_letter || lone) && !voice_speaks(voice, *script)) {
        std::memset(text.data + c.pos, ' ', static_cast<size_t>(c.length));
        c.cp = ' ';
        c.length = 1;
    }
    return rewritten::yes;
}

using rewrite = rewritten (*)(text_buffer &text, const char *voice, character &c);

// Vietnamese reads a backtick after a space as something to name, and when
// punctuation came before it and no letter after ("( `", "[ ` ]", "\" `.")
// espeak-ng ends with a segmentation fault; such a backtick is a space in
// Vietnamese voices.
rewritten vietnamese_backtick_to_space(text_buffer &text, const char *voice, character &c) {
    if (c.cp != '`' || !c.prev_is.space || !is_voice_language(voice, "vi")) {
        return rewritten::no;
    }
    text.data[c.pos] = ' ';
    c.cp = ' ';
    return rewritten::yes;
}

constexpr rewrite REWRITES[] = {control_to_space, unreadable_to_equivalent, foreign_letter_to_space,
                                vietnamese_backtick_to_space};

// A blank line ends a clause whatever surrounds it, in every voice.
constexpr char CLAUSE_BREAK[] = "\n\n";
constexpr int CLAUSE_BREAK_BYTES = 2;

class guard {
public:
    guard(text_buffer &text, const char *voice) : text_(text), voice_(voice), state_{{}, reads_greek_in_greek(voice)} {}

    void run() {
        int pos = 0;
        while (pos < text_.length) {
            character c = read_character(pos);
            if (!make_readable(c)) {
                break;
            }
            if (const rule *before = c.is.space ? nullptr : first_rule<true>(c)) {
                const int inserted = insert_before(c, before->action);
                if (inserted < 0) {
                    break;
                }
                pos += inserted;  // the character is looked at again
                continue;
            }
            const int inserted = keep(c);
            if (inserted < 0) {
                break;
            }
            pos += c.length + inserted;
        }
        end_with_space();
    }

private:
    // In automatic mode espeak-ng reads the rest of the text in the voice's
    // 8-bit codepage after the first invalid sequence, where every byte is a
    // character and the byte limits above no longer hold. Each byte that is
    // not part of a valid character becomes a space.
    character read_character(int pos) {
        auto *bytes = reinterpret_cast<unsigned char *>(text_.data + pos);
        character c{0, 0, pos, state_.track.previous.cp, {}, state_.track.previous.is};
        c.length = decode_strict(bytes, text_.length - pos, &c.cp);
        if (c.length == 0) {
            bytes[0] = ' ';
            c.cp = ' ';
            c.length = 1;
        }
        return c;
    }

    // Returns false when the text was cut at the character.
    bool make_readable(character &c) {
        rewritten result = rewritten::no;
        any_row<REWRITES>([&](rewrite apply) {
            result = apply(text_, voice_, c);
            return result != rewritten::no;
        });
        c.is = traits_of(c.cp);
        return result != rewritten::text_cut;
    }

    // The first rule of the moment that applies to the character, or null.
    template <bool before>
    const rule *first_rule(const character &c) const {
        const rule *found = nullptr;
        any_row<RULES>([&](const rule &r) {
            found = is_before(r.action) == before && r.applies(state_, c, r.limit) ? &r : nullptr;
            return found != nullptr;
        });
        return found;
    }

    // Returns the number of bytes inserted in front of the character, or -1
    // when the text was cut there instead (it then still ends with a space).
    int insert_before(const character &c, fix action) {
        if (action == fix::clause_break_before) {
            return insert_clause_break(c.pos);
        }
        if (!replace_bytes(text_, c.pos, 0, " ", 1)) {
            return -1;
        }
        return keep(character{' ', 1, c.pos, c.prev, traits_of(' '), c.prev_is}) < 0 ? -1 : 1;
    }

    // The trackers observe the character, then the rules after it act.
    // Returns the number of bytes inserted after it, or -1 when the text was
    // cut.
    int keep(const character &c) {
        state_.track.observe(c, text_);
        const rule *after = first_rule<false>(c);
        if (after == nullptr) {
            return 0;
        }
        if (after->action == fix::line_break) {
            text_.data[c.pos] = '\n';
            state_.track.clause.reset();
            return 0;
        }
        return insert_clause_break(c.pos + c.length);
    }

    int insert_clause_break(int pos) {
        if (!replace_bytes(text_, pos, 0, CLAUSE_BREAK, CLAUSE_BREAK_BYTES)) {
            return -1;
        }
        state_.track.reset();
        return CLAUSE_BREAK_BYTES;
    }

    // espeak-ng looks past the end of a text that ends in ".." (it reads beyond
    // the NUL); a text that ends in a space gives it nothing to look for. The
    // space is appended, or replaces the last character when the copy is full.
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

    text_buffer &text_;
    const char *voice_;
    guard_state state_;
};

}  // namespace

int guard_espeak_text(char *text, int length, int capacity, const char *voice_name) {
    text_buffer buffer{text, length, capacity - 1};
    guard g(buffer, voice_name);
    g.run();
    return buffer.length;
}

}  // namespace velto
