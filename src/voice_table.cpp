// The voice table and the library's started state.

#include "voice_table.h"

#include <cstdio>
#include <cstring>

namespace velto {

namespace {

int32_t g_initialized = 0;
ort::never_destroyed<voice_slot[MAX_VOICES]> g_voice_table;
voice_slot (&g_voices)[MAX_VOICES] = g_voice_table.value;
char g_last_loaded_voice[sizeof(model_config::espeak_voice)];
uint64_t g_loads = 0;

// Free, no ONNX Runtime objects, a zeroed configuration, no overrides, no
// speaker.
void clear_slot(voice_slot &slot) {
    release_slot(slot);
    std::memset(&slot.config, 0, sizeof slot.config);
    slot.override_speed = 0.0f;
    slot.speaker_id = -1;
    slot.override_noise_scale = 0.0f;
    slot.override_noise_w = 0.0f;
    slot.name[0] = '\0';
    slot.words.reset();
    slot.trailing_silence_ms = DEFAULT_TRAILING_SILENCE_MS;
}

}  // namespace

bool library_initialized() { return g_initialized != 0; }

void set_library_initialized(bool initialized) { g_initialized = initialized ? 1 : 0; }

voice_slot *loaded_voice(int voice_id) {
    const bool loaded = static_cast<unsigned>(voice_id) < MAX_VOICES && g_voices[voice_id].loaded;
    return loaded ? &g_voices[voice_id] : nullptr;
}

voice_slot *claim_free_slot(int &voice_id) {
    for (int id = 0; id < MAX_VOICES; ++id) {
        if (!g_voices[id].loaded) {
            voice_id = id;
            clear_slot(g_voices[id]);
            return &g_voices[id];
        }
    }
    return nullptr;
}

void mark_loaded(voice_slot &slot) {
    slot.serial = ++g_loads;
    slot.loaded = 1;
}

void release_slot(voice_slot &slot) {
    ort::release_session(slot.session);
    slot.loaded = 0;
}

void clear_voice_table() {
    for (voice_slot &slot : g_voices) {
        clear_slot(slot);
    }
}

void remember_loaded_espeak_voice(const char *espeak_voice) {
    std::snprintf(g_last_loaded_voice, sizeof g_last_loaded_voice, "%s", espeak_voice);
}

const char *last_loaded_espeak_voice() { return g_last_loaded_voice; }

void forget_loaded_espeak_voice() { g_last_loaded_voice[0] = '\0'; }

}  // namespace velto
