// The voice table and the library's started state.

#include "voice_table.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace velto {

namespace {

ort::never_destroyed<voice_slot[MAX_VOICES]> g_voice_table;
voice_slot (&g_voices)[MAX_VOICES] = g_voice_table.value;
char g_last_loaded_voice[sizeof(model_config::espeak_voice)];
uint64_t g_loads = 0;

// Open while the library is started. Never destroyed: a call may still run
// at exit.
call_gate &library_gate() {
    static auto *const gate = new call_gate();
    return *gate;
}

// Not one of the locks fork takes: a load holds it for as long as ONNX
// Runtime reads a model. A child forked meanwhile gets it anew, and sees
// the table as the other thread left it.
std::mutex &lifecycle_mutex() {
    static auto *const mutex = [] {
        auto *m = new std::mutex();
        reset_in_forked_child([](void *arg) { new (arg) std::mutex(); }, m);
        return m;
    }();
    return *mutex;
}

// Free, no ONNX Runtime objects, a zeroed configuration, no settings.
void clear_slot(voice_slot &slot) {
    release_slot(slot);
    std::memset(&slot.config, 0, sizeof slot.config);
    slot.name[0] = '\0';
    change_settings(slot, [](voice_settings &s) { s = voice_settings{}; });
}

}  // namespace

voice_settings read_settings(const voice_slot &slot) {
    const std::lock_guard<fork_safe_mutex> lock(slot.settings_mutex);
    return slot.settings;
}

library_lease::library_lease() : held_(library_gate().enter()) {}

library_lease::~library_lease() {
    if (held_) {
        library_gate().leave();
    }
}

voice_lease::voice_lease(int voice_id) : slot_(nullptr) {
    if (static_cast<unsigned>(voice_id) < MAX_VOICES && g_voices[voice_id].gate.enter()) {
        slot_ = &g_voices[voice_id];
    }
}

voice_lease::~voice_lease() {
    if (slot_ != nullptr) {
        slot_->gate.leave();
    }
}

std::unique_lock<std::mutex> lifecycle_lock() { return std::unique_lock<std::mutex>(lifecycle_mutex()); }

bool library_initialized() { return library_gate().is_open(); }

void set_library_initialized(bool initialized) {
    if (initialized) {
        library_gate().open();
    } else {
        library_gate().close();
    }
}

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
    slot.gate.open();
}

void release_slot(voice_slot &slot) {
    slot.gate.close();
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
