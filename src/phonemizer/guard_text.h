// The guard's working copy and the character it looks at. Part of the guard
// (phonemize_guard.cpp).
#pragma once

#include <cstdint>
#include <cstring>

#include "guard_characters.h"

namespace velto::guard {

struct text_buffer {
    char *data;
    int length;
    int max_length;
};

// Replaces the old_count bytes at pos with count new bytes, moving the rest
// of the text; bytes moved past max_length are dropped. When not even the new
// bytes fit, the text ends at pos instead.
inline bool replace_bytes(text_buffer &text, int pos, int old_count, const char *bytes, int count) {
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

}  // namespace velto::guard
