// How a stream ends: its last piece fades out instead of stopping
// mid-sound, and a short silence follows, so that speech does not sound cut
// and files played one after another do not run into each other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velto {

// The fade of the last piece; the silence after it is the voice's
// (voice_table.h).
constexpr int FADE_OUT_MS = 25;

// Fades the last FADE_OUT_MS of samples out to silence at the end. Audio
// shorter than four fades is left as it is: a fade would take most of it,
// and no sound that short ends a sentence.
void fade_out(int16_t *samples, size_t count, int sample_rate);

}  // namespace velto
