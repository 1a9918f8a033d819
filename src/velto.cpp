// The velto_* interface of starting, loading and speaking one piece: the
// checks of each call over the rooms below it.

#include "velto.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "error.h"
#include "log.h"
#include "num_threads.h"
#include "ort_session.h"
#include "phonemizer/phonemize.h"
#include "session_profile.h"
#include "ssml/lexicon.h"
#include "synthesis.h"
#include "voice_table.h"

namespace velto {

namespace {

const char *path_or_default(const char *path) { return path != nullptr ? path : "(default)"; }

// ---- Voice loading ----------------------------------------------------------

constexpr size_t CONFIG_PATH_SIZE = 1024;

// model_path + ".json" in buffer, or null (with the error recorded) when it
// does not fit: a cut path would name some other file.
const char *default_config_path(const char *model_path, char (&buffer)[CONFIG_PATH_SIZE]) {
    const int length = std::snprintf(buffer, sizeof buffer, "%s.json", model_path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof buffer) {
        set_error("Config path too long: %s", model_path);
        return nullptr;
    }
    return buffer;
}

// The rates real audio uses, from telephone-grade speech far below 8 kHz to
// the highest studio rates. Outside them a WAV header would state 0 Hz, or
// 4294967295 Hz for -1, and the durations in the log would be meaningless.
constexpr int MIN_SAMPLE_RATE = 1000;
constexpr int MAX_SAMPLE_RATE = 768000;

bool has_usable_sample_rate(const model_config &config, const char *config_path) {
    if (config.sample_rate < MIN_SAMPLE_RATE || config.sample_rate > MAX_SAMPLE_RATE) {
        set_error("Unusable sample rate in config %s: %d Hz (expected %d to %d)", config_path, config.sample_rate,
                  MIN_SAMPLE_RATE, MAX_SAMPLE_RATE);
        return false;
    }
    return true;
}

// ONNX Runtime opens the model path as given: a FIFO would block the load
// for good, and a directory fails with a message about execution providers.
// A path that cannot be examined is left for ONNX Runtime to report.
// SSML's <voice name> names a loaded voice by its model file: the name
// without its directory and ".onnx".
void remember_voice_name(voice_slot &slot, const char *model_path) {
    std::string_view name(model_path);
    name = name.substr(name.rfind('/') + 1);
    if (name.ends_with(".onnx")) {
        name.remove_suffix(5);
    }
    std::snprintf(slot.name, sizeof slot.name, "%.*s", static_cast<int>(name.size()), name.data());
}

bool is_model_file(const char *model_path) {
    struct stat info;
    if (stat(model_path, &info) == 0 && !S_ISREG(info.st_mode)) {
        set_error("Model is not a regular file: %s", model_path);
        return false;
    }
    return true;
}

}  // namespace

}  // namespace velto

using namespace velto;

extern "C" {

VELTO_API const char *velto_version(void) { return VELTO_VERSION_STRING; }

VELTO_API const char *velto_get_error(void) { return last_error(); }

VELTO_API int velto_init(const char *espeak_data_path) {
    clear_error();
    const std::unique_lock<std::mutex> turn = lifecycle_lock();
    if (library_initialized()) {
        set_error("Already initialized");
        return -1;
    }
    clear_voice_table();
    // espeak-ng starts in its helper while ONNX Runtime's environment is
    // made; whether it started is known only from the helper's answer.
    if (begin_phonemize_init(espeak_data_path) != 0) {
        set_error("Failed to initialize espeak-ng (data path: %s)", path_or_default(espeak_data_path));
        return -1;
    }
    const bool runtime_ready = ort::load_api() && ort::create_environment();
    if (finish_phonemize_init() != 0) {
        ort::release_environment();
        set_error("Failed to initialize espeak-ng (data path: %s)", path_or_default(espeak_data_path));
        return -1;
    }
    if (!runtime_ready) {
        return -1;
    }
    set_library_initialized(true);
    log_info("[velto] Initialized (espeak data: %s)\n", path_or_default(espeak_data_path));
    return 0;
}

namespace {

// Under the lifecycle lock.
void unload_voice(int voice_id) {
    voice_slot *slot = loaded_voice(voice_id);
    if (slot == nullptr) {
        return;
    }
    release_slot(*slot);
    log_info("[velto] Voice %d unloaded\n", voice_id);
}

}  // namespace

VELTO_API void velto_unload_voice(int voice_id) {
    const std::unique_lock<std::mutex> turn = lifecycle_lock();
    unload_voice(voice_id);
}

VELTO_API void velto_shutdown(void) {
    const std::unique_lock<std::mutex> turn = lifecycle_lock();
    // No call starts from here on, and the running ones end first. Then every
    // session with its options, then the memory description and the
    // environment they were made in, then espeak-ng.
    set_library_initialized(false);
    for (int id = 0; id < MAX_VOICES; ++id) {
        unload_voice(id);
    }
    ort::release_environment();
    phonemize_terminate();
    forget_loaded_espeak_voice();
    log_info("[velto] Shut down\n");
}

VELTO_API int velto_load_voice(const char *model_path, const char *config_path) {
    clear_error();
    const std::unique_lock<std::mutex> turn = lifecycle_lock();
    if (!library_initialized()) {
        set_error("Not initialized \u2014 call velto_init() first");
        return -1;
    }
    if (model_path == nullptr) {
        set_error("model_path is NULL");
        return -1;
    }
    int voice_id = -1;
    voice_slot *free_slot = claim_free_slot(voice_id);
    if (free_slot == nullptr) {
        set_error("Maximum voices (%d) already loaded", MAX_VOICES);
        return -1;
    }
    voice_slot &slot = *free_slot;

    char formed_path[CONFIG_PATH_SIZE];
    if (config_path == nullptr) {
        config_path = default_config_path(model_path, formed_path);
        if (config_path == nullptr) {
            return -1;
        }
    }
    if (parse_model_config(config_path, &slot.config) != 0) {
        set_error("Failed to parse config: %s", config_path);
        return -1;
    }
    if (!has_usable_sample_rate(slot.config, config_path)) {
        return -1;
    }
    log_info("[velto] Voice %d: voice=%s, sample_rate=%d, phonemes=%d\n", voice_id, slot.config.espeak_voice,
             slot.config.sample_rate, slot.config.num_phonemes);

    if (!is_model_file(model_path)) {
        return -1;
    }
    // espeak-ng reads the voice's files while ONNX Runtime reads the model.
    prepare_phonemizer_voice(slot.config.espeak_voice);
    remember_loaded_espeak_voice(slot.config.espeak_voice);
    const bool fast = current_session_profile() == session_profile::fast;
    if (!ort::create_session(model_path, session_threads(), fast, slot.session)) {
        return -1;
    }
    remember_voice_name(slot, model_path);
    mark_loaded(slot);
    log_info("[velto] Voice %d loaded successfully\n", voice_id);
    return voice_id;
}

VELTO_API int velto_get_voice_sample_rate(int voice_id) {
    const voice_lease voice(voice_id);
    return voice ? voice->config.sample_rate : -1;
}

VELTO_API int velto_get_num_speakers(int voice_id) {
    const voice_lease voice(voice_id);
    if (!voice) {
        return -1;
    }
    const int speakers = voice->config.num_speakers;
    return speakers >= 1 ? speakers : 1;
}

VELTO_API void velto_set_speed(int voice_id, float speed) {
    if (const voice_lease voice(voice_id); voice) {
        change_settings(*voice, [&](voice_settings &s) { s.speed = speed; });
    }
}

VELTO_API void velto_set_speaker(int voice_id, int speaker_id) {
    if (const voice_lease voice(voice_id); voice) {
        change_settings(*voice, [&](voice_settings &s) { s.speaker_id = speaker_id; });
    }
}

VELTO_API void velto_set_noise(int voice_id, float noise_scale, float noise_w) {
    if (const voice_lease voice(voice_id); voice) {
        change_settings(*voice, [&](voice_settings &s) {
            s.noise_scale = noise_scale;
            s.noise_w = noise_w;
        });
    }
}

VELTO_API int velto_set_lexicon(int voice_id, const char *path) {
    clear_error();
    const voice_lease slot(voice_id);
    if (!slot) {
        set_error("Invalid voice_id: %d", voice_id);
        return -1;
    }
    if (path == nullptr) {
        change_settings(*slot, [](voice_settings &s) { s.words.reset(); });
        return 0;
    }
    try {
        auto words = std::make_shared<lexicon>();
        std::string error;
        if (!words->read_file(path, error)) {
            set_error("%s", error.c_str());
            return -1;
        }
        log_info("[velto] Voice %d: lexicon %s, %zu words\n", voice_id, path, words->size());
        change_settings(*slot, [&](voice_settings &s) { s.words = std::move(words); });
        return 0;
    } catch (...) {
        set_error("Out of memory");
        return -1;
    }
}

VELTO_API int velto_set_trailing_silence(int voice_id, int milliseconds) {
    const voice_lease slot(voice_id);
    if (!slot || milliseconds < 0 || milliseconds > MAX_TRAILING_SILENCE_MS) {
        return -1;
    }
    change_settings(*slot, [&](voice_settings &s) { s.trailing_silence_ms = milliseconds; });
    return 0;
}

VELTO_API int velto_set_num_threads(int num_threads) {
    if (num_threads < 0) {
        return -1;
    }
    set_session_threads(num_threads);
    return 0;
}

VELTO_API int velto_get_num_threads(void) { return session_threads(); }

VELTO_API int velto_set_session_profile(int profile) {
    if (profile != VELTO_PROFILE_EXACT && profile != VELTO_PROFILE_FAST) {
        return -1;
    }
    set_session_profile(profile == VELTO_PROFILE_FAST ? session_profile::fast : session_profile::exact);
    return 0;
}

VELTO_API int velto_get_session_profile(void) {
    return current_session_profile() == session_profile::fast ? VELTO_PROFILE_FAST : VELTO_PROFILE_EXACT;
}

VELTO_API int velto_prepare_forks(int count) {
    const std::unique_lock<std::mutex> turn = lifecycle_lock();
    if (!library_initialized() || count < 0) {
        return -1;
    }
    const int started = prepare_phonemizer_forks(count);
    // A helper selects one voice ahead: the last one loaded so far, else the
    // next one to be loaded.
    const char *espeak_voice = last_loaded_espeak_voice();
    if (espeak_voice[0] != '\0') {
        prepare_phonemizer_voice(espeak_voice);
    }
    return started;
}

VELTO_API int velto_speak_to_buffer(int voice_id, const char *text, int16_t **out_samples, int *out_num_samples) {
    clear_error();
    const library_lease library;
    if (!library) {
        set_error("Not initialized");
        return -1;
    }
    const voice_lease voice(voice_id);
    if (!voice) {
        set_error("Invalid voice_id: %d", voice_id);
        return -1;
    }
    if (text == nullptr || text[0] == '\0') {
        set_error("Empty text");
        return -1;
    }
    if (out_samples == nullptr || out_num_samples == nullptr) {
        set_error("NULL output pointers");
        return -1;
    }
    return synthesize(*voice, text, out_samples, out_num_samples);
}

VELTO_API void velto_free_audio(int16_t *samples) { std::free(samples); }

VELTO_API int velto_speak_to_file(int voice_id, const char *text, const char *wav_path) {
    clear_error();
    if (wav_path == nullptr) {
        set_error("wav_path is NULL");
        return -1;
    }
    // The rate of the voice that speaks, even if it is unloaded right after.
    const voice_lease voice(voice_id);
    const int sample_rate = voice ? voice->config.sample_rate : 0;
    int16_t *samples = nullptr;
    int count = 0;
    if (velto_speak_to_buffer(voice_id, text, &samples, &count) != 0) {
        return -1;
    }
    const int written = wav_write(wav_path, samples, static_cast<size_t>(count), sample_rate);
    if (written != 0) {
        set_error("Failed to write WAV file: %s", wav_path);
    } else {
        log_info("[velto] Wrote %s (%.2f seconds)\n", wav_path,
                 static_cast<double>(static_cast<float>(count) / static_cast<float>(sample_rate)));
    }
    velto_free_audio(samples);
    return written == 0 ? 0 : -1;
}

}  // extern "C"
