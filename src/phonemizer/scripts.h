// The scripts the voices' languages are written in, in one table: the
// plainer form of a text keeps the voice's own script, and the guard sets
// apart the letters of a script whose language spells them when a voice of
// another language meets them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "code_ranges.h"

namespace velto {

// A letter of some scripts in a voice of another language is read by the
// script's own language, which spells what it cannot read as a word: a lone
// Indic letter, any Armenian or Georgian word without vowels ("ԳԳ", "ბბ").
// The voice names the alphabet while spelling, in English where it has no
// name of its own (Armenian in de, fr and ru; Georgian in es, fr and ru;
// Bengali, Gurmukhi, Gujarati, Tamil, Kannada, Malayalam and Sinhala in most
// of en-us, de, fr, es and ru), and that frees the language under the reader.
enum class spelled_abroad {
    no,
    lone_letters,  // a letter with no other of its script beside it
    every_letter,  // which words get spelled cannot be told from the text
};

struct script {
    const char *languages;                 // espeak-ng language codes, separated by spaces
    std::span<const code_range> letters;   // its own blocks, sorted
    std::span<const code_range> borrowed;  // marks of other blocks its texts use, sorted
    spelled_abroad abroad;
};

namespace script_ranges {

inline constexpr code_range LATIN[] = {{0x00C0, 0x024F}, {0x0300, 0x036F}, {0x1E00, 0x1EFF}};
inline constexpr code_range CYRILLIC[] = {{0x0400, 0x052F}};
// Serbian is written in both.
inline constexpr code_range LATIN_AND_CYRILLIC[] = {
    {0x00C0, 0x024F}, {0x0300, 0x036F}, {0x0400, 0x052F}, {0x1E00, 0x1EFF}};
inline constexpr code_range GREEK[] = {{0x0370, 0x03FF}, {0x1F00, 0x1FFF}};
inline constexpr code_range ARMENIAN[] = {{0x0531, 0x058F}};
inline constexpr code_range GEORGIAN[] = {{0x10A0, 0x10FF}, {0x1C90, 0x1CBF}, {0x2D00, 0x2D2F}};
inline constexpr code_range HEBREW[] = {{0x0591, 0x05F4}};
inline constexpr code_range ARABIC[] = {{0x0600, 0x06FF}, {0x0750, 0x077F}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFC}};
inline constexpr code_range DEVANAGARI[] = {{0x0900, 0x097F}};
// The danda and double danda, in the Devanagari block, end sentences in
// several scripts of India.
inline constexpr code_range DANDAS[] = {{0x0964, 0x0965}};
inline constexpr code_range BENGALI[] = {{0x0980, 0x09FF}};
inline constexpr code_range GURMUKHI[] = {{0x0A00, 0x0A7F}};
inline constexpr code_range GUJARATI[] = {{0x0A80, 0x0AFF}};
inline constexpr code_range ORIYA[] = {{0x0B00, 0x0B7F}};
inline constexpr code_range TAMIL[] = {{0x0B80, 0x0BFF}};
inline constexpr code_range TELUGU[] = {{0x0C00, 0x0C7F}};
inline constexpr code_range KANNADA[] = {{0x0C80, 0x0CFF}};
inline constexpr code_range MALAYALAM[] = {{0x0D00, 0x0D7F}};
inline constexpr code_range SINHALA[] = {{0x0D80, 0x0DFF}};
inline constexpr code_range THAI[] = {{0x0E00, 0x0E7F}};
inline constexpr code_range MYANMAR[] = {{0x1000, 0x109F}};
inline constexpr code_range ETHIOPIC[] = {{0x1200, 0x139F}};
inline constexpr code_range CHEROKEE[] = {{0x13A0, 0x13FF}, {0xAB70, 0xABBF}};
inline constexpr code_range HAN[] = {
    {0x3000, 0x303F}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xF900, 0xFAFF}, {0xFF01, 0xFF5E}};
inline constexpr code_range JAPANESE[] = {{0x3000, 0x30FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xFF01, 0xFF9F}};
inline constexpr code_range HANGUL[] = {{0x1100, 0x11FF}, {0x3000, 0x303F}, {0x3130, 0x318F}, {0xAC00, 0xD7A3}};

}  // namespace script_ranges

// Voices of languages not listed read the Latin script, and so does a voice
// whose name says so ("cmn-latn-pinyin", "fa-latn").
inline constexpr script LATIN_SCRIPT{"", script_ranges::LATIN, {}, spelled_abroad::no};
inline constexpr script GREEK_SCRIPT{"el grc", script_ranges::GREEK, {}, spelled_abroad::no};

inline constexpr script SCRIPTS[] = {
    {"ru uk be bg mk kk ky tt ba cv nog", script_ranges::CYRILLIC, {}, spelled_abroad::no},
    {"sr", script_ranges::LATIN_AND_CYRILLIC, {}, spelled_abroad::no},
    GREEK_SCRIPT,
    {"hy hyw", script_ranges::ARMENIAN, {}, spelled_abroad::every_letter},
    {"ka", script_ranges::GEORGIAN, {}, spelled_abroad::every_letter},
    {"he", script_ranges::HEBREW, {}, spelled_abroad::no},
    {"ar fa ur sd ps ug", script_ranges::ARABIC, {}, spelled_abroad::no},
    {"hi mr ne kok sa bh", script_ranges::DEVANAGARI, {}, spelled_abroad::no},
    {"bn as bpy", script_ranges::BENGALI, script_ranges::DANDAS, spelled_abroad::lone_letters},
    {"pa", script_ranges::GURMUKHI, script_ranges::DANDAS, spelled_abroad::lone_letters},
    {"gu", script_ranges::GUJARATI, script_ranges::DANDAS, spelled_abroad::lone_letters},
    {"or", script_ranges::ORIYA, script_ranges::DANDAS, spelled_abroad::no},
    {"ta", script_ranges::TAMIL, {}, spelled_abroad::lone_letters},
    {"te", script_ranges::TELUGU, {}, spelled_abroad::no},
    {"kn", script_ranges::KANNADA, {}, spelled_abroad::lone_letters},
    {"ml", script_ranges::MALAYALAM, {}, spelled_abroad::lone_letters},
    {"si", script_ranges::SINHALA, {}, spelled_abroad::lone_letters},
    {"th", script_ranges::THAI, {}, spelled_abroad::no},
    {"my shn", script_ranges::MYANMAR, {}, spelled_abroad::no},
    {"am", script_ranges::ETHIOPIC, {}, spelled_abroad::no},
    {"chr", script_ranges::CHEROKEE, {}, spelled_abroad::no},
    {"cmn yue hak zh", script_ranges::HAN, {}, spelled_abroad::no},
    {"ja", script_ranges::JAPANESE, {}, spelled_abroad::no},
    {"ko", script_ranges::HANGUL, {}, spelled_abroad::no},
};

constexpr bool all_sorted() {
    for (const script &s : SCRIPTS) {
        if (!ascending(s.letters) || !ascending(s.borrowed)) {
            return false;
        }
    }
    return ascending(LATIN_SCRIPT.letters);
}
static_assert(all_sorted());

// Whether the language of an espeak-ng voice name ("hy", "hyw-x", "ka+f2")
// is language (letter case aside). False for a null voice.
bool is_voice_language(const char *voice, const char *language);

// Whether the voice's language is one of the script's (never for a voice
// whose name says it reads Latin).
bool voice_writes(const char *voice, const script &s);

// The script of the voice's language (null: Latin).
const script &script_of_voice(const char *voice);

constexpr bool in_script(const script &s, int32_t cp) { return in_ranges(s.letters, cp) || in_ranges(s.borrowed, cp); }

// Each block of a script that is spelled abroad, in order.
struct spelled_block {
    int32_t first;
    int32_t last;
    const script *owner;
};

inline constexpr auto SPELLED_BLOCKS = [] {
    constexpr size_t count = [] {
        size_t n = 0;
        for (const script &s : SCRIPTS) {
            n += s.abroad == spelled_abroad::no ? 0 : s.letters.size();
        }
        return n;
    }();
    std::array<spelled_block, count> blocks{};
    size_t n = 0;
    for (const script &s : SCRIPTS) {
        for (const code_range &r : s.abroad == spelled_abroad::no ? std::span<const code_range>() : s.letters) {
            size_t at = n++;
            for (; at > 0 && blocks[at - 1].first > r.first; --at) {
                blocks[at] = blocks[at - 1];
            }
            blocks[at] = spelled_block{r.first, r.last, &s};
        }
    }
    return blocks;
}();
static_assert(ascending(std::span<const spelled_block>(SPELLED_BLOCKS)));

// The script spelled abroad that cp is a letter of, or null.
constexpr const script *spelled_script_of(int32_t cp) {
    for (const spelled_block &block : SPELLED_BLOCKS) {
        if (cp < block.first) {
            return nullptr;
        }
        if (cp <= block.last) {
            return block.owner;
        }
    }
    return nullptr;
}

}  // namespace velto
