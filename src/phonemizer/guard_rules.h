// The guard's rules: each espeak-ng limit, or each pair of characters that
// must not touch, one row beside the reason for it. Part of the guard
// (phonemize_guard.cpp).
#pragma once

#include "guard_trackers.h"
#include "scripts.h"

namespace velto::guard {

// English and Greek voices read Greek letters themselves; every other voice
// reads a word with Greek letters in Greek.
inline bool reads_greek_in_greek(const char *voice) {
    return !is_voice_language(voice, "en") && !voice_writes(voice, GREEK_SCRIPT);
}

// What the rules see: the trackers and what the voice reads itself.
struct guard_state {
    trackers track;
    bool greek_in_greek;
    bool cantonese_or_shan;
    bool irish;
};

inline guard_state state_for(const char *voice) {
    return {{},
            reads_greek_in_greek(voice),
            is_voice_language(voice, "yue") || is_voice_language(voice, "shn"),
            is_voice_language(voice, "ga")};
}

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

inline bool word_passes_clause_limit(const guard_state &state, const character &c, int limit) {
    return is_word_start(c.prev_is, c.is) && state.track.clause.words + 1 > limit;
}

inline bool integer_passes_limit(const guard_state &state, const character &c, int limit) {
    const number_run &number = state.track.number;
    return number.chars > 0 && c.is.digit && number.fraction_digits < 0 && number.integer_digits + 1 > limit;
}

inline bool fraction_passes_limit(const guard_state &state, const character &c, int limit) {
    const number_run &number = state.track.number;
    return number.chars > 0 && c.is.digit && number.fraction_digits + 1 > limit;
}

inline bool number_passes_limit(const guard_state &state, const character &c, int limit) {
    const number_run &number = state.track.number;
    if (number.chars == 0) {
        return false;
    }
    if (c.is.digit) {
        return number.chars + number.pending_group_space + 1 > limit;
    }
    return (c.cp == '.' || c.cp == ',') && c.prev_is.digit && number.chars + 1 > limit;
}

inline bool integer_passes_cantonese_or_shan_limit(const guard_state &state, const character &c, int limit) {
    const number_run &number = state.track.number;
    return state.cantonese_or_shan && number.chars > 0 && c.is.digit && number.points == 0 &&
           number.digits_before_point + 1 > limit;
}

inline bool irish_dotted_number_passes_limit(const guard_state &state, const character &c, int limit) {
    return state.irish && c.is.digit && c.prev == '.' && state.track.number.points > limit;
}

inline bool symbols_touch(const guard_state &, const character &c, int) {
    return c.is.punctuation && c.prev_is.punctuation && (c.is.symbol || c.prev_is.symbol) && !c.is.wide_space &&
           !c.prev_is.wide_space;
}

inline bool chain_changes_script(const guard_state &state, const character &c, int) {
    return state.greek_in_greek && state.track.chain.open && c.is.greek != state.track.chain.element_greek;
}

inline bool greek_touches_other(const guard_state &state, const character &c, int) {
    const auto other = [](traits is) { return !is.space && !is.greek && !is.combining_mark; };
    return state.greek_in_greek && ((c.is.greek && other(c.prev_is)) || (c.prev_is.greek && other(c.is)));
}

inline bool unusual_letter_touches(const guard_state &, const character &c, int) {
    return (c.is.unusual_letter && !c.prev_is.space && !c.is.combining_mark) ||
           (c.prev_is.unusual_letter && !c.is.space && !c.is.combining_mark);
}

inline bool indic_letter_after_hyphens(const guard_state &state, const character &c, int limit) {
    return state.track.hyphens.count >= limit && c.cp >= 0x0900 && c.cp <= 0x0DFF;
}

inline bool word_passes_limit(const guard_state &state, const character &c, int limit) {
    return state.track.word.bytes + c.length > limit;
}

inline bool sentence_passes_limit(const guard_state &state, const character &c, int limit) {
    return c.is.space && c.prev == '.' && state.track.clause.words >= limit;
}

inline bool chain_passes_limit(const guard_state &state, const character &c, int limit) {
    return c.cp == '.' && state.track.chain.elements >= limit;
}

inline constexpr rule RULES[] = {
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
    // Cantonese and Shan end espeak-ng (a buffer overflow) on a number of 13
    // or 14 digits before its point, commas between them or not
    // ("1234567890123", "1,234,567,890,123"); from 15 on they read digits.
    {integer_passes_cantonese_or_shan_limit, 12, fix::clause_break_before},
    // Irish reads a dotted number with a leading zero digit by digit, and
    // three points or more end espeak-ng ("0803.7.87.1", "0000.0.00.0"); a
    // space after the second point keeps each part short.
    {irish_dotted_number_passes_limit, 2, fix::space_before},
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

constexpr bool is_before(fix action) { return action == fix::space_before || action == fix::clause_break_before; }

}  // namespace velto::guard
