// UTF-8 in one place. The decoder is shared by the phonemizer and the
// configuration reader, so that phoneme-map keys and phonemized text yield
// the same code points; the encoder serves the JSON scanner, the guard and
// the velto command.
//
// Both are lenient on purpose: they turn whatever bytes or values they get
// into something, never refusing. Where input must be told invalid (the
// guard deciding what espeak-ng may read) a strict decoder of its own is
// used instead, since this one would accept overlong forms and surrogates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velto {

// Decodes one code point from s without validation: continuation bytes are not
// tested, and a byte that cannot start a sequence stands for itself. Never
// reads past a NUL: bytes a sequence lacks before the NUL count as zero.
// Returns the number of bytes consumed (at least 1 unless *s is NUL, then 0).
constexpr int decode_utf8(const unsigned char *s, int32_t *out) {
    const unsigned char b0 = s[0];
    int length = 1;
    int32_t value = b0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        value = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        value = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        value = b0 & 0x07;
    }
    if (b0 == 0) {
        *out = 0;
        return 0;
    }
    int consumed = 1;
    for (int i = 1; i < length; ++i) {
        const unsigned char b = consumed == i ? s[i] : 0;
        if (b != 0) {
            ++consumed;
        }
        value = (value << 6) | (b & 0x3F);
    }
    *out = value;
    return consumed;
}

// Decodes one well-formed UTF-8 character (no overlong forms, surrogates or
// values above U+10FFFF) from the available bytes at s. Returns its length,
// or 0 when the bytes at s are not one: for input that must be told invalid.
constexpr int decode_utf8_strict(const unsigned char *s, size_t available, int32_t *cp) {
    if (available == 0) {
        return 0;
    }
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
    if (static_cast<size_t>(length) > available) {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) {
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

// Encodes cp in one to four bytes by its size and returns how many. Code
// points are not validated (surrogates are encoded like any other value), so
// each lead byte keeps only its own bits.
constexpr int encode_utf8(uint32_t cp, unsigned char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | ((cp >> 18) & 0x07));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

inline void append_utf8(std::string &out, uint32_t cp) {
    unsigned char bytes[4];
    out.append(reinterpret_cast<const char *>(bytes), static_cast<size_t>(encode_utf8(cp, bytes)));
}

}  // namespace velto
