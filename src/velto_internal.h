// Engine state shared by the parts of the engine front.
#pragma once

#include <cstdint>

#include "ort_session.h"
#include "velto.h"

namespace velto {

// One entry of the voice table; a voice's id is its index.
struct voice_slot {
    int32_t loaded = 0;
    ort::voice_session session;
    model_config config{};
    float override_speed = 0.0f;
    int32_t speaker_id = -1;
    float override_noise_scale = 0.0f;
    float override_noise_w = 0.0f;
    uint64_t serial = 0;  // which load filled the slot: a voice loaded into it later differs
};

// Records a message for velto_get_error (cut to 511 bytes) and echoes it as
// "[velto] ERROR: ..." on standard error.
void set_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Empties the last error; the first action of every call that can fail.
void clear_error();

// Whether velto_init succeeded and velto_shutdown has not run since.
bool library_initialized();

}  // namespace velto
