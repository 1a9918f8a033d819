// Pieces of the phonemizer exposed for tests.
#pragma once

#include <cstdint>

namespace velto {

// Decodes one clause's phoneme string into out, starting at index count and
// storing while count < max_codepoints, dropping parenthesised runs
// (language-switch markers), U+200D and U+FEFF. Returns the new count.
int append_clause_phonemes(const char *phonemes, int32_t *out, int count, int max_codepoints);

// Rewrites the working copy of a text (length bytes, NUL-terminated, in a
// buffer of capacity bytes) so that espeak-ng 1.51 stays within its fixed
// buffers: spaces and clause breaks are inserted only where a word, number,
// abbreviation chain or clause would pass one of its limits, and invalid
// UTF-8 and control characters become spaces, and characters that make
// espeak-ng switch languages twice (voice_name decides which) become an
// ordinary equivalent or a space. Allocates nothing; whatever an insertion
// pushes past capacity - 1 bytes is dropped. Returns the new length.
int guard_espeak_text(char *text, int length, int capacity, const char *voice_name);

// phonemize_init in two steps, so that other start-up work can run while
// espeak-ng starts in its helper: the first checks the data path and spawns
// the helper, the second waits for espeak-ng's answer. Each returns 0 or -1
// with phonemize_init's lines; both return 0 once the phonemizer runs.
int begin_phonemize_init(const char *espeak_data_path);
int finish_phonemize_init();

// Lets espeak-ng select a voice in the background, ahead of the first text
// in it; writes nothing, and changes no result of a later phonemize_text.
void prepare_phonemizer_voice(const char *voice_name);

// Starts count helpers ahead for the children this process is about to fork
// (0 lets go of them); see phonemizer_client::prepare_forks. Returns how many
// started: 0 when the phonemizer does not run.
int prepare_phonemizer_forks(int count);

}  // namespace velto

namespace velto {

// The plainer form of a guarded text that ended the phonemizer helper, made
// in place: every character outside the voice's own script (voice_name
// decides which), ASCII letters and digits, and plain punctuation becomes a
// space, and so does punctuation that follows other punctuation. Returns the
// new length, or -1 when nothing changed (the same text would fail again).
int plain_espeak_text(char *text, int length, const char *voice_name);

}  // namespace velto
