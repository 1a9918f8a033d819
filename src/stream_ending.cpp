#include "stream_ending.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velto {

// A raised cosine, cubed: it leaves the sound smoothly, with no corner to
// click, and falls fast enough that the fade's last 10 ms are about 40 dB
// down even where the model stopped mid-sound.
void fade_out(int16_t *samples, size_t count, int sample_rate) {
    const size_t length = static_cast<size_t>(std::max(sample_rate, 0)) * static_cast<size_t>(FADE_OUT_MS) / 1000;
    if (count < 4 * length) {
        return;
    }
    int16_t *start = samples + (count - length);
    for (size_t i = 0; i < length; ++i) {
        const double x = static_cast<double>(i + 1) / static_cast<double>(length);
        const double half_cosine = 0.5 * (1.0 + std::cos(std::numbers::pi * x));
        const double gain = half_cosine * half_cosine * half_cosine;
        start[i] = static_cast<int16_t>(std::lround(start[i] * gain));
    }
}

}  // namespace velto
