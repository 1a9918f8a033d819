// UTF-8 decoding shared by the phonemizer and the configuration reader, so
// that phoneme-map keys and phonemized text yield the same code points.
#pragma once

#include <cstdint>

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

}  // namespace velto
