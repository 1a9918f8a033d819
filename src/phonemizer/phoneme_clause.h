// One clause's phonemes from espeak-ng as code points, shared by the helper
// and the tests (phoneme_clause.cpp).
#pragma once

#include <cstdint>

namespace velto {

// Decodes one clause's phoneme string into out, starting at index count and
// storing while count < max_codepoints, dropping parenthesised runs
// (language-switch markers), U+200D and U+FEFF. Returns the new count.
int append_clause_phonemes(const char *phonemes, int32_t *out, int count, int max_codepoints);

}  // namespace velto
