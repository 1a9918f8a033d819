// Engine state shared by the parts of the engine front, and exposed to tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velto.h"

struct OrtSession;
struct OrtSessionOptions;

namespace velto {

struct voice_slot {
    int32_t loaded;
    OrtSession *session;
    OrtSessionOptions *session_options;
    model_config config;
    float override_speed;
    int32_t speaker_id;
    float override_noise_scale;
    float override_noise_w;
};

// The voice table; a voice's id is its index.
extern voice_slot g_voices[MAX_VOICES];

// Records a message for velto_get_error (cut to 511 bytes) and echoes it as
// "[velto] ERROR: ..." on standard error.
void set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Empties the last error; the first action of every call that can fail.
void clear_error();

// Peak-normalises count model samples into samples: the largest magnitude
// (but at least 0.01, so that near-silence is not blown up into noise)
// becomes 32767; NaN becomes 0, and an infinite peak silences everything.
void normalise_samples(const float *data, size_t count, int16_t *samples);

// Runs the pipeline for a loaded slot; arguments already validated.
int synthesize(const voice_slot &slot, const char *text, int16_t **out_samples, int *out_num_samples);

}  // namespace velto
