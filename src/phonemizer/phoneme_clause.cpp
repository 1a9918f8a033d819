// The decode-and-filter of one clause's phoneme string, shared by the library
// (its tests) and the phonemizer helper that runs espeak-ng.

#include "phoneme_clause.h"

#include <cstdint>

#include "utf8.h"

namespace velto {
namespace {

constexpr int32_t ZERO_WIDTH_JOINER = 0x200D;
constexpr int32_t BYTE_ORDER_MARK = 0xFEFF;

bool is_dropped_character(int32_t c) { return c == ZERO_WIDTH_JOINER || c == BYTE_ORDER_MARK; }

}  // namespace

int append_clause_phonemes(const char *phonemes, int32_t *out, int count, int max_codepoints) {
    const auto *pos = reinterpret_cast<const unsigned char *>(phonemes);
    bool in_parenthesis = false;
    while (*pos != 0) {
        int32_t c = 0;
        pos += decode_utf8(pos, &c);
        if (in_parenthesis) {
            in_parenthesis = c != ')';
        } else if (c == '(') {
            in_parenthesis = true;
        } else if (is_dropped_character(c)) {
            continue;
        } else if (count < max_codepoints) {
            out[count++] = c;
        }
    }
    return count;
}

}  // namespace velto
