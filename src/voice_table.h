// The loaded voices and whether the library is started: the state that the
// entry points change and the synthesis and the stream read.
//
// Calls from many threads meet here. A call holds a lease on the library
// and on the voice it speaks with for as long as it runs; shutting down,
// unloading and loading into a slot wait until the leases on what they
// release are given back, and leases asked for after they began are refused.
// So nothing a call reads is freed under it. Loads, unloads, starting and
// stopping take turns (lifecycle_lock).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "call_gate.h"
#include "fork_safe.h"
#include "ort_session.h"
#include "velto.h"

namespace velto {

class lexicon;  // in ssml/lexicon.h

// The silence after a stream's last piece unless velto_set_trailing_silence
// says otherwise, and the most it may say.
constexpr int DEFAULT_TRAILING_SILENCE_MS = 200;
constexpr int MAX_TRAILING_SILENCE_MS = 10000;

// What the host set for a voice; 0 (or less, or NaN) means the
// configuration's value, a speaker of -1 none.
struct voice_settings {
    float speed = 0.0f;
    int32_t speaker_id = -1;
    float noise_scale = 0.0f;
    float noise_w = 0.0f;
    std::shared_ptr<const lexicon> words;  // velto_set_lexicon's; streams opened later use it
    int32_t trailing_silence_ms = DEFAULT_TRAILING_SILENCE_MS;
};

// One entry of the voice table; a voice's id is its index.
struct voice_slot {
    int32_t loaded = 0;
    ort::voice_session session;
    model_config config{};
    uint64_t serial = 0;  // which load filled the slot: a voice loaded into it later differs
    char name[64] = "";   // the model file's name without its directory and ".onnx", for SSML's <voice name>
    call_gate gate;       // open while loaded
    mutable fork_safe_mutex settings_mutex;
    voice_settings settings;  // under settings_mutex
};

// The settings of a voice, read together (never half of one change).
voice_settings read_settings(const voice_slot &slot);

// Sets the settings that change chooses, under the settings lock.
template <class Change>
void change_settings(voice_slot &slot, Change &&change) {
    const std::lock_guard<fork_safe_mutex> lock(slot.settings_mutex);
    change(slot.settings);
}

// Holds the started library for one call: false when it is not started (or
// stopping).
class library_lease {
public:
    library_lease();
    ~library_lease();
    library_lease(const library_lease &) = delete;
    library_lease &operator=(const library_lease &) = delete;
    explicit operator bool() const { return held_; }

private:
    bool held_;
};

// Holds a loaded voice for one call: empty for an invalid or free id, and
// for a voice being unloaded.
class voice_lease {
public:
    explicit voice_lease(int voice_id);
    ~voice_lease();
    voice_lease(const voice_lease &) = delete;
    voice_lease &operator=(const voice_lease &) = delete;
    explicit operator bool() const { return slot_ != nullptr; }
    voice_slot *get() const { return slot_; }
    voice_slot *operator->() const { return slot_; }
    voice_slot &operator*() const { return *slot_; }

private:
    voice_slot *slot_;
};

// Starting, stopping, loading and unloading take turns under this lock.
// A child forked while another thread held it gets it free.
std::unique_lock<std::mutex> lifecycle_lock();

// Whether velto_init succeeded and velto_shutdown has not begun since.
bool library_initialized();
// Opens the library to calls; closing waits for the calls inside.
void set_library_initialized(bool initialized);

// The slot of a loaded voice without a lease, for callers that hold one
// (or the lifecycle lock); null for an invalid or free id.
voice_slot *loaded_voice(int voice_id);

// Under the lifecycle lock: the first free slot, emptied, with its id in
// voice_id; null when every slot is taken.
voice_slot *claim_free_slot(int &voice_id);

// Under the lifecycle lock: marks a filled slot as loaded, as a load
// different from every earlier one, and lets calls lease it.
void mark_loaded(voice_slot &slot);

// Under the lifecycle lock: stops new leases of the slot, waits for the
// running ones, and frees it (the session, then its options).
void release_slot(voice_slot &slot);

// Under the lifecycle lock: empties every slot (no session, zeroed
// configuration, no settings).
void clear_voice_table();

// The espeak-ng voice of the voice loaded last ("" when none since the
// last forget): the one that helpers started ahead for children select
// first. Under the lifecycle lock.
void remember_loaded_espeak_voice(const char *espeak_voice);
const char *last_loaded_espeak_voice();
void forget_loaded_espeak_voice();

}  // namespace velto
