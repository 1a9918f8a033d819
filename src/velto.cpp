// The engine front: library state, the voice table, error reporting, and the
// velto_* interface.

#include "velto.h"

#include <onnxruntime_c_api.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "velto_internal.h"

namespace velto {

voice_slot g_voices[MAX_VOICES];

namespace {

constexpr int ERROR_SIZE = 512;
constexpr uint32_t ORT_API_VERSION_USED = 26;
constexpr const char *ORT_LOG_ID = "quorvane-velto";

char g_error[ERROR_SIZE];
int32_t g_initialized = 0;
// Intra-op threads of sessions created from now on; 0 is ONNX Runtime's choice.
int g_num_threads = 0;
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

bool is_loaded_voice(int voice_id) { return static_cast<unsigned>(voice_id) < MAX_VOICES && g_voices[voice_id].loaded; }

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

// The options are best effort: one that cannot be set leaves ONNX Runtime's
// default in force and does not stop the load.
void release_unexamined(OrtStatus *status) {
    if (status != nullptr) {
        g_ort->ReleaseStatus(status);
    }
}

// The graph runs as written, and no arena or planned memory outlives a run,
// so a voice holds little more than its weights between calls.
void configure_session(OrtSessionOptions *options) {
    release_unexamined(g_ort->SetSessionGraphOptimizationLevel(options, ORT_DISABLE_ALL));
    release_unexamined(g_ort->DisableCpuMemArena(options));
    release_unexamined(g_ort->DisableMemPattern(options));
    release_unexamined(g_ort->DisableProfiling(options));
}

}  // namespace

void set_error(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_error, sizeof g_error, format, args);
    va_end(args);
    log_error("[velto] ERROR: %s\n", g_error);
}

void clear_error() { g_error[0] = '\0'; }

// ---- Synthesis -------------------------------------------------------------

namespace {

constexpr float PEAK_FLOOR = 0.01f;
constexpr float FULL_SCALE = 32767.0f;

// What the model is given. The input tensors wrap these fields instead of
// copying them, so the record outlives every tensor made over it.
struct model_inputs {
    int64_t ids[MAX_SYNTH_SYMBOLS];
    int64_t ids_shape[2];
    int64_t length;
    int64_t length_shape[1];
    float scales[3];  // noise scale, length scale, noise width
    int64_t scales_shape[1];
    int64_t speaker;
    int64_t speaker_shape[1];
    bool send_speaker;
};

// Everything created for one synthesis; null until created.
struct run_objects {
    OrtValue *input = nullptr;
    OrtValue *input_lengths = nullptr;
    OrtValue *scales = nullptr;
    OrtValue *sid = nullptr;
    OrtValue *output = nullptr;
    OrtTensorTypeAndShapeInfo *shape_info = nullptr;
    int64_t *dims = nullptr;
};

// The audio inside the output value, valid while the value lives.
struct model_output {
    const float *data = nullptr;
    int64_t count = 0;
};

int phonemize(const voice_slot &slot, const char *text, int32_t *codepoints) {
    const int count = phonemize_text(slot.config.espeak_voice, text, codepoints, MAX_SYNTH_SYMBOLS);
    if (count <= 0) {
        set_error("Phonemization failed for text");
        return -1;
    }
    log_info("[velto] Phonemes: %d codepoints\n", count);
    return count;
}

bool encode(const voice_slot &slot, const int32_t *codepoints, int num_codepoints, model_inputs &inputs) {
    const int count = phonemes_to_ids(codepoints, num_codepoints, &slot.config, inputs.ids, MAX_SYNTH_SYMBOLS);
    if (count <= 0) {
        set_error("Phoneme ID conversion failed");
        return false;
    }
    log_info("[velto] Phoneme IDs: %d\n", count);
    inputs.length = count;
    return true;
}

// An override counts only when it is greater than 0, so 0, negative values
// and NaN all fall back to the configuration.
float chosen(float override_value, float config_value) { return override_value > 0.0f ? override_value : config_value; }

void choose_settings(const voice_slot &slot, model_inputs &inputs) {
    inputs.scales[0] = chosen(slot.override_noise_scale, slot.config.noise_scale);
    inputs.scales[1] = chosen(slot.override_speed, slot.config.length_scale);
    inputs.scales[2] = chosen(slot.override_noise_w, slot.config.noise_w);
    // Single-speaker models have no "sid" input at all, so it is sent only to
    // voices that declare several speakers.
    inputs.send_speaker = slot.speaker_id >= 0 && slot.config.num_speakers >= 2;
    inputs.speaker = slot.speaker_id;
}

bool wrap_tensor(void *data, size_t bytes, const int64_t *shape, size_t rank, ONNXTensorElementDataType type,
                 OrtValue **out) {
    return !ort_failed(g_ort->CreateTensorWithDataAsOrtValue(g_memory_info, data, bytes, shape, rank, type, out));
}

bool wrap_tensors(model_inputs &inputs, run_objects &objects) {
    const size_t num_ids = static_cast<size_t>(inputs.length);
    inputs.ids_shape[0] = 1;
    inputs.ids_shape[1] = inputs.length;
    inputs.length_shape[0] = 1;
    inputs.scales_shape[0] = 3;
    inputs.speaker_shape[0] = 1;
    return wrap_tensor(inputs.ids, num_ids * sizeof inputs.ids[0], inputs.ids_shape, 2,
                       ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &objects.input) &&
           wrap_tensor(&inputs.length, sizeof inputs.length, inputs.length_shape, 1,
                       ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &objects.input_lengths) &&
           wrap_tensor(inputs.scales, sizeof inputs.scales, inputs.scales_shape, 1, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                       &objects.scales) &&
           (!inputs.send_speaker || wrap_tensor(&inputs.speaker, sizeof inputs.speaker, inputs.speaker_shape, 1,
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &objects.sid));
}

bool run_model(const voice_slot &slot, const model_inputs &inputs, run_objects &objects) {
    log_info("[velto] Running ONNX inference (noise=%.3f, speed=%.3f, nw=%.3f)...\n",
             static_cast<double>(inputs.scales[0]), static_cast<double>(inputs.scales[1]),
             static_cast<double>(inputs.scales[2]));
    static const char *const input_names[] = {"input", "input_lengths", "scales", "sid"};
    static const char *const output_names[] = {"output"};
    const OrtValue *const values[] = {objects.input, objects.input_lengths, objects.scales, objects.sid};
    const size_t num_inputs = inputs.send_speaker ? 4 : 3;
    return !ort_failed(
        g_ort->Run(slot.session, nullptr, input_names, values, num_inputs, output_names, 1, &objects.output));
}

// Finds the samples in the output: a float tensor whose last dimension is
// the sample count, read from the start of its data. A model that breaks
// these terms is refused rather than read out of bounds.
bool read_output(const voice_slot &slot, run_objects &objects, model_output &output) {
    void *data = nullptr;
    if (ort_failed(g_ort->GetTensorMutableData(objects.output, &data)) ||
        ort_failed(g_ort->GetTensorTypeAndShape(objects.output, &objects.shape_info))) {
        return false;
    }
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    size_t rank = 0;
    size_t elements = 0;
    if (ort_failed(g_ort->GetTensorElementType(objects.shape_info, &type)) ||
        ort_failed(g_ort->GetDimensionsCount(objects.shape_info, &rank)) ||
        ort_failed(g_ort->GetTensorShapeElementCount(objects.shape_info, &elements))) {
        return false;
    }
    if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        set_error("Model output is not a float tensor (element type %d)", static_cast<int>(type));
        return false;
    }
    if (rank == 0) {
        set_error("Model output has no dimensions");
        return false;
    }
    objects.dims = static_cast<int64_t *>(std::malloc(rank * sizeof objects.dims[0]));
    if (objects.dims == nullptr) {
        set_error("Failed to allocate the output shape (%zu dimensions)", rank);
        return false;
    }
    if (ort_failed(g_ort->GetDimensions(objects.shape_info, objects.dims, rank))) {
        return false;
    }
    const int64_t count = objects.dims[rank - 1];
    if (count > INT_MAX) {
        set_error("Model output too long (%lld samples)", static_cast<long long>(count));
        return false;
    }
    if (count < 0 || static_cast<uint64_t>(count) > elements) {
        set_error("Model output shape does not hold its samples (last dimension %lld, %zu elements)",
                  static_cast<long long>(count), elements);
        return false;
    }
    log_info("[velto] Generated %lld audio samples (%.2f seconds @ %dHz)\n", static_cast<long long>(count),
             static_cast<double>(count) / static_cast<double>(slot.config.sample_rate), slot.config.sample_rate);
    output.data = static_cast<const float *>(data);
    output.count = count;
    return true;
}

float peak_of(const float *data, size_t count) {
    float peak = PEAK_FLOOR;
    for (size_t i = 0; i < count; ++i) {
        const float magnitude = std::fabs(data[i]);
        if (magnitude > peak) {  // NaN never compares greater
            peak = magnitude;
        }
    }
    return peak;
}

int16_t to_sample(float value) {
    if (value > FULL_SCALE) {
        return 32767;
    }
    if (value < -32768.0f) {
        return -32768;
    }
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int16_t>(value);  // truncates toward zero
}

}  // namespace

void normalise_samples(const float *data, size_t count, int16_t *samples) {
    if (count == 0) {
        return;
    }
    const float scale = FULL_SCALE / std::fmax(PEAK_FLOOR, peak_of(data, count));
    for (size_t i = 0; i < count; ++i) {
        samples[i] = to_sample(data[i] * scale);
    }
}

namespace {

void normalise(const model_output &output, int16_t **out_samples, int *out_num_samples) {
    const size_t count = static_cast<size_t>(output.count);
    // One byte at least, so that an empty result is still a buffer to free.
    auto *samples = static_cast<int16_t *>(std::malloc(count > 0 ? count * sizeof(int16_t) : 1));
    if (samples == nullptr) {
        set_error("Failed to allocate audio buffer (%lld samples)", static_cast<long long>(output.count));
        return;
    }
    normalise_samples(output.data, count, samples);
    *out_samples = samples;
    *out_num_samples = static_cast<int>(output.count);
}

void release_value(OrtValue *&value) {
    if (value != nullptr) {
        g_ort->ReleaseValue(value);
        value = nullptr;
    }
}

// The output first: its data was read in place and is no longer needed; the
// inputs wrap the caller's stack, so none of them may outlive the call.
void release(run_objects &objects) {
    std::free(objects.dims);
    objects.dims = nullptr;
    if (objects.shape_info != nullptr) {
        g_ort->ReleaseTensorTypeAndShapeInfo(objects.shape_info);
        objects.shape_info = nullptr;
    }
    release_value(objects.output);
    release_value(objects.input);
    release_value(objects.input_lengths);
    release_value(objects.scales);
    release_value(objects.sid);
}

}  // namespace

int synthesize(const voice_slot &slot, const char *text, int16_t **out_samples, int *out_num_samples) {
    *out_samples = nullptr;
    *out_num_samples = 0;

    int32_t codepoints[MAX_SYNTH_SYMBOLS];
    const int num_codepoints = phonemize(slot, text, codepoints);
    if (num_codepoints <= 0) {
        return -1;
    }
    model_inputs inputs;
    if (!encode(slot, codepoints, num_codepoints, inputs)) {
        return -1;
    }
    choose_settings(slot, inputs);

    run_objects objects;
    model_output output;
    if (wrap_tensors(inputs, objects) && run_model(slot, inputs, objects) && read_output(slot, objects, output)) {
        normalise(output, out_samples, out_num_samples);
    }
    release(objects);
    return *out_samples != nullptr ? 0 : -1;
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
    log_info("[velto] Initialized (espeak data: %s)\n", path_or_default(espeak_data_path));
    return 0;
}

VELTO_API void velto_unload_voice(int voice_id) {
    if (!is_loaded_voice(voice_id)) {
        return;
    }
    release_slot(g_voices[voice_id]);
    log_info("[velto] Voice %d unloaded\n", voice_id);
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
    log_info("[velto] Voice %d: voice=%s, sample_rate=%d, phonemes=%d\n", voice_id, slot.config.espeak_voice,
             slot.config.sample_rate, slot.config.num_phonemes);

    if (ort_failed(g_ort->CreateSessionOptions(&slot.session_options))) {
        slot.session_options = nullptr;
        return -1;
    }
    configure_session(slot.session_options);
    log_info("[velto] Loading ONNX model: %s\n", model_path);
    if (ort_failed(g_ort->CreateSession(g_env, model_path, slot.session_options, &slot.session))) {
        slot.session = nullptr;
        g_ort->ReleaseSessionOptions(slot.session_options);
        slot.session_options = nullptr;
        return -1;
    }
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
    return 0;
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
