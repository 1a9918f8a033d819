// The engine front: library state, the voice table, error reporting, and the
// velto_* interface.

#include "velto.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "ort_session.h"
#include "phonemizer/phonemize_internal.h"
#include "synthesis.h"
#include "velto_internal.h"

namespace velto {

namespace {

constexpr int ERROR_SIZE = 512;

char g_error[ERROR_SIZE];
int32_t g_initialized = 0;
// Intra-op threads of sessions created from now on; 0 is ONNX Runtime's choice.
int g_num_threads = 0;
// Until the host sets the number, the environment may.
bool g_num_threads_set = false;
// The espeak-ng voice of the voice loaded last: the one that helpers
// started ahead for children select first.
char g_last_loaded_voice[sizeof(model_config::espeak_voice)];
ort::never_destroyed<voice_slot[MAX_VOICES]> g_voice_table;
voice_slot (&g_voices)[MAX_VOICES] = g_voice_table.value;

const char *path_or_default(const char *path) { return path != nullptr ? path : "(default)"; }

// Free, no ONNX Runtime objects, a zeroed configuration, no overrides, no
// speaker.
void clear_slot(voice_slot &slot) {
    ort::release_session(slot.session);
    slot.loaded = 0;
    std::memset(&slot.config, 0, sizeof slot.config);
    slot.override_speed = 0.0f;
    slot.speaker_id = -1;
    slot.override_noise_scale = 0.0f;
    slot.override_noise_w = 0.0f;
}

bool is_loaded_voice(int voice_id) { return static_cast<unsigned>(voice_id) < MAX_VOICES && g_voices[voice_id].loaded; }

// ---- Voice loading ----------------------------------------------------------

constexpr size_t CONFIG_PATH_SIZE = 1024;

int first_free_slot() {
    for (int id = 0; id < MAX_VOICES; ++id) {
        if (!g_voices[id].loaded) {
            return id;
        }
    }
    return -1;
}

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

// VELTO_NUM_THREADS as a whole decimal number from 0 to INT_MAX; anything
// else is ignored, leaving ONNX Runtime's choice.
int threads_from_environment() {
    const char *value = std::getenv("VELTO_NUM_THREADS");
    if (value == nullptr || *value < '0' || *value > '9') {
        return 0;
    }
    errno = 0;
    char *end = nullptr;
    const long number = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || number > INT_MAX) {
        return 0;
    }
    return static_cast<int>(number);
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
bool is_model_file(const char *model_path) {
    struct stat info;
    if (stat(model_path, &info) == 0 && !S_ISREG(info.st_mode)) {
        set_error("Model is not a regular file: %s", model_path);
        return false;
    }
    return true;
}

int threads_for_new_session() { return g_num_threads_set ? g_num_threads : threads_from_environment(); }

}  // namespace

void set_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    // A message longer than the text is cut, which is what its length result
    // would tell. (The analyzer does not see va_start reach the list.)
    (void)std::vsnprintf(g_error, sizeof g_error, format, args);  // NOLINT(clang-analyzer-valist.Uninitialized)
    va_end(args);
    log_error("[velto] ERROR: %s\n", g_error);
}

void clear_error() { g_error[0] = '\0'; }

bool library_initialized() { return g_initialized != 0; }

voice_slot *loaded_voice(int voice_id) { return is_loaded_voice(voice_id) ? &g_voices[voice_id] : nullptr; }

}  // namespace velto

using namespace velto;

extern "C" {

VELTO_API const char *velto_version(void) { return VELTO_VERSION_STRING; }

VELTO_API const char *velto_get_error(void) { return g_error[0] != '\0' ? g_error : nullptr; }

VELTO_API int velto_init(const char *espeak_data_path) {
    clear_error();
    if (g_initialized) {
        set_error("Already initialized");
        return -1;
    }
    for (voice_slot &slot : g_voices) {
        clear_slot(slot);
    }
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
    g_initialized = 1;
    log_info("[velto] Initialized (espeak data: %s)\n", path_or_default(espeak_data_path));
    return 0;
}

VELTO_API void velto_unload_voice(int voice_id) {
    if (!is_loaded_voice(voice_id)) {
        return;
    }
    voice_slot &slot = g_voices[voice_id];
    ort::release_session(slot.session);  // the session, then its options
    slot.loaded = 0;
    log_info("[velto] Voice %d unloaded\n", voice_id);
}

VELTO_API void velto_shutdown(void) {
    // Every session with its options, then the memory description and the
    // environment they were made in, then espeak-ng.
    for (int id = 0; id < MAX_VOICES; ++id) {
        velto_unload_voice(id);
    }
    ort::release_environment();
    phonemize_terminate();
    g_last_loaded_voice[0] = '\0';
    g_initialized = 0;
    log_info("[velto] Shut down\n");
}

VELTO_API int velto_load_voice(const char *model_path, const char *config_path) {
    clear_error();
    if (!g_initialized) {
        set_error("Not initialized \u2014 call velto_init() first");
        return -1;
    }
    if (model_path == nullptr) {
        set_error("model_path is NULL");
        return -1;
    }
    const int voice_id = first_free_slot();
    if (voice_id < 0) {
        set_error("Maximum voices (%d) already loaded", MAX_VOICES);
        return -1;
    }
    voice_slot &slot = g_voices[voice_id];
    clear_slot(slot);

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
    std::snprintf(g_last_loaded_voice, sizeof g_last_loaded_voice, "%s", slot.config.espeak_voice);
    if (!ort::create_session(model_path, threads_for_new_session(), slot.session)) {
        return -1;
    }
    static uint64_t loads = 0;
    slot.serial = ++loads;
    slot.loaded = 1;
    log_info("[velto] Voice %d loaded successfully\n", voice_id);
    return voice_id;
}

VELTO_API int velto_get_voice_sample_rate(int voice_id) {
    return is_loaded_voice(voice_id) ? g_voices[voice_id].config.sample_rate : -1;
}

VELTO_API int velto_get_num_speakers(int voice_id) {
    if (!is_loaded_voice(voice_id)) {
        return -1;
    }
    const int speakers = g_voices[voice_id].config.num_speakers;
    return speakers >= 1 ? speakers : 1;
}

VELTO_API void velto_set_speed(int voice_id, float speed) {
    if (is_loaded_voice(voice_id)) {
        g_voices[voice_id].override_speed = speed;
    }
}

VELTO_API void velto_set_speaker(int voice_id, int speaker_id) {
    if (is_loaded_voice(voice_id)) {
        g_voices[voice_id].speaker_id = speaker_id;
    }
}

VELTO_API void velto_set_noise(int voice_id, float noise_scale, float noise_w) {
    if (is_loaded_voice(voice_id)) {
        g_voices[voice_id].override_noise_scale = noise_scale;
        g_voices[voice_id].override_noise_w = noise_w;
    }
}

VELTO_API int velto_set_num_threads(int num_threads) {
    if (num_threads < 0) {
        return -1;
    }
    g_num_threads = num_threads;
    g_num_threads_set = true;
    return 0;
}

VELTO_API int velto_prepare_forks(int count) {
    if (!g_initialized || count < 0) {
        return -1;
    }
    const int started = prepare_phonemizer_forks(count);
    // A helper selects one voice ahead: the last one loaded so far, else the
    // next one to be loaded.
    if (g_last_loaded_voice[0] != '\0') {
        prepare_phonemizer_voice(g_last_loaded_voice);
    }
    return started;
}

VELTO_API int velto_speak_to_buffer(int voice_id, const char *text, int16_t **out_samples, int *out_num_samples) {
    clear_error();
    if (!g_initialized) {
        set_error("Not initialized");
        return -1;
    }
    if (!is_loaded_voice(voice_id)) {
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
    return synthesize(g_voices[voice_id], text, out_samples, out_num_samples);
}

VELTO_API void velto_free_audio(int16_t *samples) { std::free(samples); }

VELTO_API int velto_speak_to_file(int voice_id, const char *text, const char *wav_path) {
    clear_error();
    if (wav_path == nullptr) {
        set_error("wav_path is NULL");
        return -1;
    }
    int16_t *samples = nullptr;
    int count = 0;
    if (velto_speak_to_buffer(voice_id, text, &samples, &count) != 0) {
        return -1;
    }
    const int sample_rate = g_voices[voice_id].config.sample_rate;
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
