// A small lenient JSON scanner over NUL-terminated text: strings, numbers,
// values to step over, and the walk over an object's members. It keeps no
// state, never allocates, and reads the text once, front to back.
//
// Numbers and the space class are read as the "C" locale has them, whatever
// locale the host process set: a host in a decimal-comma locale must read
// 0.667 as 0.667.
#pragma once

#include <locale.h>

#include <cstring>

namespace velto {

// Only these four bytes are stepped over between tokens.
constexpr bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The "C" locale's space class, which also ends a bare word: the four above
// plus vertical tab and form feed.
constexpr bool is_c_space(char c) { return is_json_space(c) || c == '\v' || c == '\f'; }

inline const char *skip_space(const char *pos) {
    // Pretty-printed files hold long runs of indentation; strspn takes those
    // many bytes at a time, while single separators stay out of its way.
    if (!is_json_space(pos[0])) {
        return pos;
    }
    if (!is_json_space(pos[1])) {
        return pos + 1;
    }
    return pos + 2 + std::strspn(pos + 2, " \t\n\r");
}

constexpr bool ends_token(char c) { return c == '\0' || c == ',' || c == ']' || c == '}' || is_c_space(c); }

// Where the bare word at pos ends: the first NUL, comma, ']', '}' or space.
inline const char *token_end(const char *pos) {
    while (!ends_token(*pos)) {
        ++pos;
    }
    return pos;
}

// Steps past the opening bracket at pos and whitespace. When the container
// ends right there (the end of the text, or `close`), returns where the
// reading goes on; otherwise nullptr, with pos at its first member or element.
inline const char *enter_container(const char *&pos, char close) {
    pos = skip_space(pos + 1);
    if (*pos == '\0') {
        return pos;
    }
    if (*pos == close) {
        return pos + 1;
    }
    return nullptr;
}

// The "C" locale, for the strto*_l conversions; null only if the C library
// cannot provide it, and then the plain conversions are used.
locale_t c_locale();

// Reads a string starting exactly at pos (a quotation mark). With out given,
// stores at most out_size - 1 bytes of its content and a NUL. Returns the
// position after the closing quotation mark, the end of the text when the
// string is not closed, or nullptr when no string begins at pos.
const char *parse_string(const char *pos, char *out, int out_size);

// Reads a number with strtof (in the "C" locale) after whitespace into *out
// (0 where none stands) and returns the token end of the word it stands in.
// Never nullptr.
const char *parse_float(const char *pos, float *out);

// Steps over any value after whitespace. Returns the position after it, or
// nullptr when it is, or contains, an object member whose key is not a
// string (or the nesting is too deep to walk).
const char *skip_value(const char *pos);

// Whether a comma may stand right before an object's closing brace. Skipping
// refuses it, as it always has; the configuration reader accepts it.
enum class trailing_comma { refused, accepted };

// Walks the members of the object whose '{' is at pos. Each key is read with
// parse_string into key (zero-filled first; a null key skips it), an optional
// colon and whitespace are stepped over, and read_value(key, value) reads the
// value and returns the position after it, or nullptr to stop. Missing commas
// and colons are accepted. Returns the position after the closing brace, the
// end of the text when the object is not closed, or nullptr when a key is not
// a string or read_value stopped.
template <typename ReadValue>
const char *scan_members(const char *pos, char *key, int key_size, trailing_comma comma, ReadValue read_value) {
    if (const char *end = enter_container(pos, '}')) {
        return end;
    }
    for (;;) {
        if (key != nullptr) {
            std::memset(key, 0, static_cast<size_t>(key_size));
        }
        pos = parse_string(skip_space(pos), key, key_size);
        if (pos == nullptr) {
            return nullptr;
        }
        pos = skip_space(pos);
        if (*pos == ':') {
            ++pos;
        }
        pos = read_value(static_cast<const char *>(key), skip_space(pos));
        if (pos == nullptr) {
            return nullptr;
        }
        pos = skip_space(pos);
        if (*pos == ',') {
            ++pos;
            if (comma == trailing_comma::refused) {
                // A key must follow; only the end of the text right after
                // the comma ends the object quietly.
                if (*pos == '\0') {
                    return pos;
                }
                continue;
            }
            pos = skip_space(pos);
        }
        if (*pos == '\0') {
            return pos;
        }
        if (*pos == '}') {
            return pos + 1;
        }
    }
}

}  // namespace velto
