// Peaks, gains and rounding to 16 bits.

#include "sample_gain.h"

#include <algorithm>
#include <cmath>

namespace velto {

namespace {

// The largest magnitude of the samples, at least floor. NaN never counts;
// infinities count only when asked to.
float peak_of(const float *data, size_t count, float floor, bool count_infinite) {
    float peak = floor;
    for (size_t i = 0; i < count; ++i) {
        const float magnitude = std::fabs(data[i]);
        if (magnitude > peak && (count_infinite || std::isfinite(magnitude))) {  // NaN never compares greater
            peak = magnitude;
        }
    }
    return peak;
}

// Saturating, truncating toward zero; NaN is 0.
int16_t truncated_sample(float value) {
    if (value > FULL_SCALE) {
        return 32767;
    }
    if (value < -32768.0f) {
        return -32768;
    }
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int16_t>(value);
}

float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

// Identity up to the knee, then a tanh curve that leaves the knee with
// slope 1 and approaches full scale without reaching it.
float limited(float y) {
    const float magnitude = std::fabs(y);
    if (magnitude <= STREAM_KNEE) {
        return y;
    }
    const float room = FULL_SCALE - STREAM_KNEE;
    return std::copysign(STREAM_KNEE + room * std::tanh((magnitude - STREAM_KNEE) / room), y);
}

int16_t limited_sample(float y) {
    const float rounded = std::nearbyint(std::clamp(limited(y), -FULL_SCALE, FULL_SCALE));
    return static_cast<int16_t>(rounded);
}

}  // namespace

void normalise_samples(const float *data, size_t count, int16_t *samples) {
    if (count == 0) {
        return;
    }
    const float scale = FULL_SCALE / std::fmax(PEAK_FLOOR, peak_of(data, count, PEAK_FLOOR, true));
    for (size_t i = 0; i < count; ++i) {
        samples[i] = truncated_sample(data[i] * scale);
    }
}

void stream_gain::apply(const float *audio, size_t count, std::vector<int16_t> &out, float volume) {
    const float peak = peak_of(audio, count, 0.0f, false);
    float gain = gain_;
    if (!fixed_) {
        gain = STREAM_PEAK / std::max(peak, PEAK_FLOOR);
        if (peak > PEAK_FLOOR) {
            gain_ = gain;
            fixed_ = true;
        }
    }
    out.reserve(out.size() + count);
    if (volume != 1.0f) {
        gain *= volume;
    }
    for (size_t i = 0; i < count; ++i) {
        out.push_back(limited_sample(finite_or_zero(audio[i]) * gain));
    }
}

}  // namespace velto
