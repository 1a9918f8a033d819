// The engine front: library state, the voice table, error reporting, and the
// velto_* interface.

#include <onnxruntime_c_api.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velto.h"
#include "velto_internal.h"

namespace velto {

voice_slot g_voices[MAX_VOICES];

namespace {

constexpr int ERROR_SIZE = 512;
constexpr uint32_t ORT_API_VERSION_USED = 26;
constexpr const char *ORT_LOG_ID = "quorvane-velto";

char g_error[ERROR_SIZE];
int32_t g_initialized = 0;
const OrtApi *g_ort = nullptr;
OrtEnv *g_env = nullptr;
OrtMemoryInfo *g_memory_info = nullptr;

const char *path_or_default(const char *path) { return path != nullptr ? path : "(default)"; }

// Reports a failed ONNX Runtime call and releases its status. Returns true
// when the call failed.
bool ort_failed(OrtStatus *status) {
    if (status == nullptr) {
        return false;
    }
    set_error("ONNX Runtime: %s", g_ort->GetErrorMessage(status));
    g_ort->ReleaseStatus(status);
    return true;
}

void clear_slot(voice_slot &slot) {
    std::memset(&slot, 0, sizeof slot);
    slot.speaker_id = -1;
}

bool is_loaded_voice(int voice_id) {
    return static_cast<unsigned>(voice_id) < MAX_VOICES && g_voices[voice_id].loaded;
}

void release_slot(voice_slot &slot) {
    if (slot.session != nullptr) {
        g_ort->ReleaseSession(slot.session);
        slot.session = nullptr;
    }
    if (slot.session_options != nullptr) {
        g_ort->ReleaseSessionOptions(slot.session_options);
        slot.session_options = nullptr;
    }
    slot.loaded = 0;
}

}  // namespace

void set_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_error, sizeof g_error, format, args);
    va_end(args);
    std::fprintf(stderr, "[velto] ERROR: %s\n", g_error);
}

void clear_error() { g_error[0] = '\0'; }

int synthesize(const voice_slot &, const char *, int16_t **out_samples, int *out_num_samples) {
    *out_samples = nullptr;
    *out_num_samples = 0;
    set_error("Synthesis is not available yet");
    return -1;
}

}  // namespace velto

using namespace velto;

extern "C" {

VELTO_API const char *velto_version(void) { return "1.0.0"; }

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
    if (phonemize_init(espeak_data_path) != 0) {
        set_error("Failed to initialize espeak-ng (data path: %s)", path_or_default(espeak_data_path));
        return -1;
    }
    g_ort = OrtGetApiBase()->GetApi(ORT_API_VERSION_USED);
    if (g_ort == nullptr) {
        set_error("Failed to get ONNX Runtime API");
        return -1;
    }
    // An environment left by an attempt that failed later on is reused, so
    // that at most one ever exists.
    if (g_env == nullptr && ort_failed(g_ort->CreateEnv(ORT_LOGGING_LEVEL_WARNING, ORT_LOG_ID, &g_env))) {
        return -1;
    }
    if (ort_failed(g_ort->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &g_memory_info))) {
        return -1;
    }
    g_initialized = 1;
    std::fprintf(stderr, "[velto] Initialized (espeak data: %s)\n", path_or_default(espeak_data_path));
    return 0;
}

VELTO_API void velto_unload_voice(int voice_id) {
    if (!is_loaded_voice(voice_id)) {
        return;
    }
    release_slot(g_voices[voice_id]);
    std::fprintf(stderr, "[velto] Voice %d unloaded\n", voice_id);
}

VELTO_API void velto_shutdown(void) {
    for (int id = 0; id < MAX_VOICES; ++id) {
        velto_unload_voice(id);
    }
    if (g_memory_info != nullptr) {
        g_ort->ReleaseMemoryInfo(g_memory_info);
        g_memory_info = nullptr;
    }
    if (g_env != nullptr) {
        g_ort->ReleaseEnv(g_env);
        g_env = nullptr;
    }
    phonemize_terminate();
    g_ort = nullptr;
    g_initialized = 0;
    std::fprintf(stderr, "[velto] Shut down\n");
}

VELTO_API int velto_load_voice(const char *model_path, const char *config_path) {
    (void)model_path;
    (void)config_path;
    clear_error();
    set_error("Voice loading is not available yet");
    return -1;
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

VELTO_API int velto_speak_to_buffer(int voice_id, const char *text, int16_t **out_samples,
                                    int *out_num_samples) {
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
    (void)voice_id;
    (void)text;
    (void)wav_path;
    clear_error();
    set_error("Speaking to a file is not available yet");
    return -1;
}

}  // extern "C"
