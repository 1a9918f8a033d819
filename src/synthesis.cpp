// The synthesis pipeline of a loaded voice, from text or phonemes to audio.

#include "synthesis.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "capacity.h"
#include "error.h"
#include "log.h"
#include "ort_session.h"
#include "phoneme_ids.h"
#include "sample_gain.h"
#include "voice_table.h"

namespace velto {

namespace {

// velto_speak_to_buffer cuts its text's phonemes and ids at the public
// limit, which the buffers must hold.
static_assert(MAX_SYNTH_SYMBOLS <= SYMBOL_CAPACITY, "the buffers hold what velto_speak_to_buffer keeps");

// What the model is given. The input tensors wrap these fields instead of
// copying them, so the record outlives every tensor made over it.
struct model_inputs {
    int64_t ids[SYMBOL_CAPACITY];
    int64_t ids_shape[2];
    int64_t length;
    int64_t length_shape[1];
    float scales[3];  // noise scale, length scale, noise width
    int64_t scales_shape[1];
    int64_t speaker;
    int64_t speaker_shape[1];
    bool send_speaker;
};

// The values of one run; empty until created.
struct run_values {
    ort::value_ptr input;
    ort::value_ptr input_lengths;
    ort::value_ptr scales;
    ort::value_ptr sid;
    ort::value_ptr output;
    ort::value_ptr durations;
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

// The ids of the code points, cut at max_ids (at most SYMBOL_CAPACITY).
bool encode(const voice_slot &slot, const int32_t *codepoints, int num_codepoints, int max_ids, model_inputs &inputs,
            piece_timing *timing) {
    if (timing != nullptr) {
        timing->id_starts.resize(static_cast<size_t>(std::max(num_codepoints, 0)) + 1);
    }
    const int count = encode_phoneme_ids(codepoints, num_codepoints, &slot.config, inputs.ids, max_ids,
                                         timing != nullptr ? timing->id_starts.data() : nullptr);
    if (count <= 0) {
        set_error("Phoneme ID conversion failed");
        return false;
    }
    log_info("[velto] Phoneme IDs: %d\n", count);
    inputs.length = count;
    if (timing != nullptr) {
        timing->num_ids = static_cast<size_t>(count);
    }
    return true;
}

// An override counts only when it is greater than 0, so 0, negative values
// and NaN all fall back to the configuration.
float chosen(float override_value, float config_value) { return override_value > 0.0f ? override_value : config_value; }

void choose_settings(const voice_slot &slot, const voice_settings &settings, float length_factor,
                     model_inputs &inputs) {
    inputs.scales[0] = chosen(settings.noise_scale, slot.config.noise_scale);
    inputs.scales[1] = effective_length_scale(slot, settings) * length_factor;
    inputs.scales[2] = chosen(settings.noise_w, slot.config.noise_w);
    // Single-speaker models have no "sid" input at all, so it is sent only to
    // voices that declare several speakers.
    inputs.send_speaker = settings.speaker_id >= 0 && slot.config.num_speakers >= 2;
    inputs.speaker = settings.speaker_id;
}

bool wrap_tensors(model_inputs &inputs, run_values &values) {
    const size_t num_ids = static_cast<size_t>(inputs.length);
    inputs.ids_shape[0] = 1;
    inputs.ids_shape[1] = inputs.length;
    inputs.length_shape[0] = 1;
    inputs.scales_shape[0] = 3;
    inputs.speaker_shape[0] = 1;
    values.input = ort::wrap_tensor(inputs.ids, num_ids * sizeof inputs.ids[0], inputs.ids_shape, 2,
                                    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    if (!values.input) {
        return false;
    }
    values.input_lengths = ort::wrap_tensor(&inputs.length, sizeof inputs.length, inputs.length_shape, 1,
                                            ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
    if (!values.input_lengths) {
        return false;
    }
    values.scales = ort::wrap_tensor(inputs.scales, sizeof inputs.scales, inputs.scales_shape, 1,
                                     ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    if (!values.scales) {
        return false;
    }
    if (inputs.send_speaker) {
        values.sid = ort::wrap_tensor(&inputs.speaker, sizeof inputs.speaker, inputs.speaker_shape, 1,
                                      ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64);
        return values.sid != nullptr;
    }
    return true;
}

bool run_model(const voice_slot &slot, const model_inputs &inputs, const speech_place &place, run_values &values,
               bool timed) {
    log_info("[velto] Running ONNX inference (noise=%.3f, speed=%.3f, nw=%.3f)...\n",
             static_cast<double>(inputs.scales[0]), static_cast<double>(inputs.scales[1]),
             static_cast<double>(inputs.scales[2]));
    static const char *const input_names[] = {"input", "input_lengths", "scales", "sid"};
    const OrtValue *const inputs_in_order[] = {values.input.get(), values.input_lengths.get(), values.scales.get(),
                                               values.sid.get()};
    const size_t num_inputs = inputs.send_speaker ? 4 : 3;
    // The durations are asked for only when they are read: the audio is the
    // same either way.
    return ort::run(slot.session, static_cast<size_t>(inputs.length), place, input_names, inputs_in_order, num_inputs,
                    values.output, timed ? &values.durations : nullptr);
}

bool read_output(const voice_slot &slot, const run_values &values, ort::float_samples &samples) {
    if (!ort::read_samples(values.output.get(), samples)) {
        return false;
    }
    log_info("[velto] Generated %lld audio samples (%.2f seconds @ %dHz)\n", static_cast<long long>(samples.count),
             static_cast<double>(samples.count) / static_cast<double>(slot.config.sample_rate),
             slot.config.sample_rate);
    return true;
}

// The output first: its data was read in place and is no longer needed; the
// inputs wrap the caller's stack, so none of them may outlive the call.
void release(run_values &values) {
    values.durations.reset();
    values.output.reset();
    values.input.reset();
    values.input_lengths.reset();
    values.scales.reset();
    values.sid.reset();
}

// Encodes, runs and reads one piece; use(samples) takes the output's
// samples while they are valid and returns whether it could. With timing,
// the model's durations are read too, when it has them.
template <class Use>
bool run_pipeline(const voice_slot &slot, const voice_settings &settings, const int32_t *codepoints, int num_codepoints,
                  int max_ids, piece_timing *timing, const speech_place &place, float length_factor, Use &&use) {
    model_inputs inputs;
    if (!encode(slot, codepoints, num_codepoints, max_ids, inputs, timing)) {
        return false;
    }
    choose_settings(slot, settings, length_factor, inputs);
    run_values values;
    ort::float_samples samples;
    const bool timed = timing != nullptr && slot.session.has_durations;
    const bool ok = wrap_tensors(inputs, values) && run_model(slot, inputs, place, values, timed) &&
                    read_output(slot, values, samples) && use(samples);
    if (ok && timing != nullptr) {
        timing->durations = timed ? ort::read_durations(values.durations.get()) : std::vector<double>{};
    }
    release(values);
    return ok;
}

void report_allocation_failure(int64_t count) {
    set_error("Failed to allocate audio buffer (%lld samples)", static_cast<long long>(count));
}

bool normalise(const ort::float_samples &output, int16_t **out_samples, int *out_num_samples) {
    const size_t count = static_cast<size_t>(output.count);
    // One byte at least, so that an empty result is still a buffer to free.
    auto *samples = static_cast<int16_t *>(std::malloc(count > 0 ? count * sizeof(int16_t) : 1));
    if (samples == nullptr) {
        report_allocation_failure(output.count);
        return false;
    }
    normalise_samples(output.data, count, samples);
    *out_samples = samples;
    *out_num_samples = static_cast<int>(output.count);
    return true;
}

}  // namespace

float effective_length_scale(const voice_slot &slot, const voice_settings &settings) {
    return chosen(settings.speed, slot.config.length_scale);
}

float effective_length_scale(const voice_slot &slot) { return effective_length_scale(slot, read_settings(slot)); }

bool synthesize_codepoints(const voice_slot &slot, const voice_settings &settings, const int32_t *codepoints,
                           int num_codepoints, std::vector<float> &audio, piece_timing *timing,
                           const speech_place &place, float length_factor) {
    return run_pipeline(slot, settings, codepoints, num_codepoints, SYMBOL_CAPACITY, timing, place, length_factor,
                        [&audio](const ort::float_samples &samples) {
                            try {
                                audio.assign(samples.data, samples.data + samples.count);
                                return true;
                            } catch (const std::bad_alloc &) {
                                report_allocation_failure(samples.count);
                                return false;
                            }
                        });
}

bool synthesize_codepoints(const voice_slot &slot, const int32_t *codepoints, int num_codepoints,
                           std::vector<float> &audio, float length_factor) {
    return synthesize_codepoints(slot, read_settings(slot), codepoints, num_codepoints, audio, nullptr, {},
                                 length_factor);
}

int synthesize(const voice_slot &slot, const char *text, int16_t **out_samples, int *out_num_samples) {
    *out_samples = nullptr;
    *out_num_samples = 0;

    int32_t codepoints[SYMBOL_CAPACITY];
    const int num_codepoints = phonemize(slot, text, codepoints);
    if (num_codepoints <= 0) {
        return -1;
    }
    const bool ok = run_pipeline(
        slot, read_settings(slot), codepoints, num_codepoints, MAX_SYNTH_SYMBOLS, nullptr, {}, 1.0f,
        [&](const ort::float_samples &samples) { return normalise(samples, out_samples, out_num_samples); });
    return ok ? 0 : -1;
}

}  // namespace velto
