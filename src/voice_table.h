// The loaded voices and whether the library is started: the state that the
// entry points change and the synthesis and the stream read.
#pragma once

#include <cstdint>
#include <memory>

#include "ort_session.h"
#include "velto.h"

namespace velto {

class lexicon;  // in ssml/lexicon.h

// The silence after a stream's last piece unless velto_set_trailing_silence
// says otherwise, and the most it may say.
constexpr int DEFAULT_TRAILING_SILENCE_MS = 200;
constexpr int MAX_TRAILING_SILENCE_MS = 10000;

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
    char name[64] = "";   // the model file's name without its directory and ".onnx", for SSML's <voice name>
    std::shared_ptr<const lexicon> words;  // velto_set_lexicon's; streams opened later use it
    int32_t trailing_silence_ms = DEFAULT_TRAILING_SILENCE_MS;
};

// Whether velto_init succeeded and velto_shutdown has not run since.
bool library_initialized();
void set_library_initialized(bool initialized);

// The slot of a loaded voice; null for an invalid or free id.
voice_slot *loaded_voice(int voice_id);

// The first free slot, emptied, with its id in voice_id; null when every
// slot is taken.
voice_slot *claim_free_slot(int &voice_id);

// Marks a filled slot as loaded, as a load different from every earlier one.
void mark_loaded(voice_slot &slot);

// Frees a slot: the session, then its options.
void release_slot(voice_slot &slot);

// Empties every slot (no session, zeroed configuration, no overrides).
void clear_voice_table();

// The espeak-ng voice of the voice loaded last ("" when none since the
// last forget): the one that helpers started ahead for children select first.
void remember_loaded_espeak_voice(const char *espeak_voice);
const char *last_loaded_espeak_voice();
void forget_loaded_espeak_voice();

}  // namespace velto
