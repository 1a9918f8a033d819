// The guard's rewrites of characters espeak-ng must not read, each made
// before any rule looks at the character. Part of the guard
// (phonemize_guard.cpp).
#pragma once

#include "guard_text.h"
#include "scripts.h"
#include "utf8.h"

namespace velto::guard {

// Rewrites of a character espeak-ng must not read, tried in order before any
// rule looks at it; the first that applies wins.
enum class rewritten { no, yes, text_cut };

inline rewritten control_to_space(text_buffer &text, const char *, character &c) {
    if (!in_class(CONTROLS, c.cp)) {
        return rewritten::no;
    }
    std::memset(text.data + c.pos, ' ', static_cast<size_t>(c.length));
    c.cp = ' ';
    return rewritten::yes;
}

inline rewritten unreadable_to_equivalent(text_buffer &text, const char *, character &c) {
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

inline bool script_follows(const text_buffer &text, int pos, const script *owner) {
    int32_t next = 0;
    const int length = pos < text.length ? decode_strict(reinterpret_cast<const unsigned char *>(text.data + pos),
                                                         text.length - pos, &next)
                                         : 0;
    return length > 0 && spelled_script_of(next) == owner;
}

// Unless the voice speaks the script's language, a lone letter of a script
// spelled abroad (no letter of its script beside it) becomes a space, and so
// does every Armenian and Georgian letter, since which of their words get
// spelled cannot be told from the text.
inline rewritten foreign_letter_to_space(text_buffer &text, const char *voice, character &c) {
    const script *owner = spelled_script_of(c.cp);
    if (owner == nullptr) {
        return rewritten::no;
    }
    const bool lone = spelled_script_of(c.prev) != owner && !script_follows(text, c.pos + c.length, owner);
    if ((owner->abroad == spelled_abroad::every_letter || lone) && !voice_writes(voice, *owner)) {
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
inline rewritten vietnamese_backtick_to_space(text_buffer &text, const char *voice, character &c) {
    if (c.cp != '`' || !c.prev_is.space || !is_voice_language(voice, "vi")) {
        return rewritten::no;
    }
    text.data[c.pos] = ' ';
    c.cp = ' ';
    return rewritten::yes;
}

inline constexpr rewrite REWRITES[] = {control_to_space, unreadable_to_equivalent, foreign_letter_to_space,
                                       vietnamese_backtick_to_space};

}  // namespace velto::guard
