// Model audio (floats around ±1) into 16-bit samples: the one home of the
// peak, the full scale and the near-silence floor, for a single synthesis
// (normalise_samples) and for a stream of pieces (stream_gain).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto {

// Model output quieter than this is near-silence: it is not blown up into
// noise, and it does not fix a stream's gain.
constexpr float PEAK_FLOOR = 0.01f;
constexpr float FULL_SCALE = 32767.0f;

// Where a stream puts the loudest sample of its first audible piece: -3 dBFS,
// so that resampling, whose overshoot near sharp peaks stays within about
// 2 dB for speech, does not clip.
constexpr float STREAM_PEAK = 23197.0f;  // 32767 * 10^(-3/20)
// Above -1 dBFS a louder later piece is bent smoothly toward full scale
// instead of clipping; below it every sample is the model's times the gain.
constexpr float STREAM_KNEE = 29204.0f;  // 32767 * 10^(-1/20)

// Peak-normalises count model samples into samples: the largest magnitude
// (but at least PEAK_FLOOR) becomes 32767, truncated toward zero; NaN
// becomes 0, and an infinite peak silences everything.
void normalise_samples(const float *data, size_t count, int16_t *samples);

// One gain for every piece of a stream, so that sentences do not jump in
// level: the first piece whose peak is above the floor fixes it so that the
// peak sits at STREAM_PEAK; pieces before that are scaled as if their peak
// were the floor. NaN and infinite samples become 0 and count for no peak.
class stream_gain {
public:
    // Appends count model samples, scaled, limited and rounded, to out. The
    // volume (SSML's) scales the samples after the gain: it never fixes it.
    void apply(const float *audio, size_t count, std::vector<int16_t> &out, float volume = 1.0f);

    // The gain in force: 0 until a piece fixed it.
    float gain() const { return fixed_ ? gain_ : 0.0f; }

private:
    float gain_ = 0.0f;
    bool fixed_ = false;
};

}  // namespace velto
