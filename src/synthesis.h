// The synthesis pipeline of a loaded voice: phonemize, encode, choose the
// settings, wrap the inputs, run the model, read its output, normalise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "speech_place.h"

namespace velto {

struct voice_slot;  // in voice_table.h
struct voice_settings;

// What the events of a piece need from its synthesis.
struct piece_timing {
    std::vector<int32_t> id_starts;  // each code point's first id, then the end symbol's
    size_t num_ids = 0;
    std::vector<double> durations;  // the model's, one per id; empty when it gives none
};

// Float audio of one piece of phoneme code points, before normalisation:
// encode (phonemes_to_ids), choose settings, wrap, run, read output, with the
// usual log lines. Records the error (set_error) and returns false on failure.
// length_factor multiplies the voice's length scale (SSML's rate: 2 is half
// as fast).
bool synthesize_codepoints(const voice_slot &slot, const int32_t *codepoints, int num_codepoints,
                           std::vector<float> &audio, float length_factor = 1.0f);

// The same with the settings read once for the piece, and, when timing is
// not null, what its events need; place tells where the piece stands in its
// stream (what the voice's session keeps after the run).
bool synthesize_codepoints(const voice_slot &slot, const voice_settings &settings, const int32_t *codepoints,
                           int num_codepoints, std::vector<float> &audio, piece_timing *timing,
                           const speech_place &place, float length_factor = 1.0f);

// The length scale a synthesis of this voice uses (override or configuration), for scaling pauses.
float effective_length_scale(const voice_slot &slot);
float effective_length_scale(const voice_slot &slot, const voice_settings &settings);

// Speaks text with a loaded slot into a new buffer of normalised samples;
// arguments already validated. 0 on success, -1 with the error recorded.
int synthesize(const voice_slot &slot, const char *text, int16_t **out_samples, int *out_num_samples);

}  // namespace velto
