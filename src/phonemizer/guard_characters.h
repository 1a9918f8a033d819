// The guard's character classes: what espeak-ng reads as a space, a digit,
// punctuation or a symbol, the letters no language uses, the characters it
// cannot read in a second language and their ordinary equivalents, and the
// strict UTF-8 decoder that tells invalid bytes apart. Part of the guard
// (phonemize_guard.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "code_ranges.h"
#include "scripts.h"
#include "utf8.h"

namespace velto::guard {

// A character class: sorted, inclusive ranges of code points.
template <size_t N>
constexpr bool in_class(const code_range (&ranges)[N], int32_t cp) {
    return in_ranges(ranges, cp);
}

// The spaces espeak-ng separates words and clauses by.
inline constexpr code_range SPACES[] = {{'\t', '\r'}, {' ', ' '}};

// ASCII that is neither a space nor a letter or digit.
inline constexpr code_range ASCII_PUNCTUATION[] = {{0x00, 0x08}, {0x0E, 0x1F}, {'!', '/'},
                                                   {':', '@'},   {'[', '`'},   {'{', 0x7F}};

inline constexpr code_range DIGITS[] = {{'0', '9'}};

// The punctuation that ends a clause in espeak-ng wherever it stands.
inline constexpr code_range CLAUSE_ENDS[] = {{'!', '!'}, {',', ','}, {':', ';'}, {'?', '?'}};

// U+0001 starts espeak-ng's embedded commands even in plain text (a clause
// buffer overflows, and the commands change settings that last into later
// calls); U+0002 after "[" enters its phoneme-mnemonic mode. No control
// character has a meaning in spoken text, so all but tab, line feed and
// carriage return (which separate words and clauses) become spaces, C1
// controls and DEL included.
inline constexpr code_range CONTROLS[] = {{0x00, 0x08}, {0x0B, 0x0C}, {0x0E, 0x1F}, {0x7F, 0x9F}};

inline constexpr code_range COMBINING_MARKS[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F},
};

// Spaces of Unicode that separate words in print but are no space to
// espeak-ng.
inline constexpr code_range WIDE_SPACES[] = {
    {0x00A0, 0x00A0}, {0x1680, 0x1680}, {0x2000, 0x200A}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

// Non-ASCII punctuation, symbols, emoji and invisible format characters (the
// wide spaces U+202F and U+205F among them excepted).
inline constexpr code_range SYMBOLS[] = {
    {0x00A1, 0x00BF}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7}, {0x200B, 0x200F},   {0x2010, 0x202E},
    {0x2030, 0x205E}, {0x2060, 0x2BFF}, {0x2E00, 0x2E7F}, {0x3001, 0x303F},   {0xE000, 0xF8FF},
    {0xFE00, 0xFE0F}, {0xFE10, 0xFE1F}, {0xFE30, 0xFE6F}, {0xFF01, 0xFF0F},   {0xFF1A, 0xFF20},
    {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0xFFF0, 0xFFFF}, {0x1F000, 0x1FAFF}, {0xF0000, 0x10FFFF},
};

// Letters outside the alphabets of the languages espeak-ng speaks: the rarer
// letters of Latin Extended-B and the IPA, phonetic extensions, modifier
// letters, letterlike and full-width forms, presentation forms, mathematical
// letters.
inline constexpr code_range UNUSUAL_LETTER_BLOCKS[] = {
    {0x0180, 0x02FF}, {0x1D00, 0x1DBF}, {0x2C60, 0x2C7F}, {0xA720, 0xA7FF}, {0xAB30, 0xAB6F},   {0xFB00, 0xFB4F},
    {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}, {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0x1D400, 0x1D7FF},
};

// The letters of those blocks that languages use: Vietnamese ơ ư, the
// Croatian digraphs, pinyin tones, Romanian ș ț, ə ɛ ɔ.
inline constexpr code_range USED_LETTERS[] = {
    {0x018F, 0x018F}, {0x01A0, 0x01B0}, {0x01C4, 0x01DD}, {0x0218, 0x021B},
    {0x0254, 0x0254}, {0x0259, 0x0259}, {0x025B, 0x025B},
};

static_assert(ascending(SPACES) && ascending(ASCII_PUNCTUATION) && ascending(DIGITS) && ascending(CLAUSE_ENDS) &&
              ascending(CONTROLS) && ascending(COMBINING_MARKS) && ascending(WIDE_SPACES) && ascending(SYMBOLS) &&
              ascending(UNUSUAL_LETTER_BLOCKS) && ascending(USED_LETTERS));

inline bool is_space(int32_t cp) { return in_class(SPACES, cp); }

inline bool is_digit(int32_t cp) { return in_class(DIGITS, cp); }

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
    is.greek = in_class(script_ranges::GREEK, cp);
    is.combining_mark = in_class(COMBINING_MARKS, cp);
    is.unusual_letter = in_class(UNUSUAL_LETTER_BLOCKS, cp) && !in_class(USED_LETTERS, cp);
    return is;
}

// Most characters are Latin-1; their traits come from a table made of the
// classes above.
inline constexpr auto LATIN1_TRAITS = [] {
    std::array<traits, 256> table{};
    for (int32_t cp = 0; cp < static_cast<int32_t>(table.size()); ++cp) {
        table[static_cast<size_t>(cp)] = look_up_traits(cp);
    }
    return table;
}();

inline traits traits_of(int32_t cp) {
    return static_cast<uint32_t>(cp) < LATIN1_TRAITS.size() ? LATIN1_TRAITS[static_cast<size_t>(cp)]
                                                            : look_up_traits(cp);
}

inline bool is_word_start(traits prev, traits cp) {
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

inline constexpr unreadable_range UNREADABLE[] = {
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

inline const unreadable_range *find_unreadable(int32_t cp) {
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

inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one well-formed UTF-8 character (utf8.h's strict decoder): its
// length, or 0 when the bytes at s are not one. The phonemizer's shared
// decoder is lenient by design; the guard must tell invalid sequences apart.
inline int decode_strict(const unsigned char *s, int available, int32_t *cp) {
    return decode_utf8_strict(s, static_cast<size_t>(available > 1 ? available : 1), cp);
}

}  // namespace velto::guard
