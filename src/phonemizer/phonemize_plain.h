// The plainer form of a text, for a second try (phonemize_plain.cpp).
#pragma once

namespace velto {

// The plainer form of a guarded text that ended the phonemizer helper, made
// in place: every character outside the voice's own script (voice_name
// decides which), ASCII letters and digits, and plain punctuation becomes a
// space, and so does punctuation that follows other punctuation. Returns the
// new length, or -1 when nothing changed (the same text would fail again).
int plain_espeak_text(char *text, int length, const char *voice_name);

}  // namespace velto
