// The guard between the caller's text and espeak-ng (phonemize_guard.cpp).
#pragma once

namespace velto {

// Rewrites the working copy of a text (length bytes, NUL-terminated, in a
// buffer of capacity bytes) so that espeak-ng 1.51 stays within its fixed
// buffers: spaces and clause breaks are inserted only where a word, number,
// abbreviation chain or clause would pass one of its limits, and invalid
// UTF-8 and control characters become spaces, and characters that make
// espeak-ng switch languages twice (voice_name decides which) become an
// ordinary equivalent or a space. Allocates nothing; whatever an insertion
// pushes past capacity - 1 bytes is dropped. Returns the new length.
int guard_espeak_text(char *text, int length, int capacity, const char *voice_name);

}  // namespace velto
